#pragma once
// "fs-watch": raw change events of folders, sent to the page as
// "watcher://raw-event/<id>" for as long as the watch runs.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "services/service.hpp"
#include "services/watch/tree_watch.hpp"

namespace qs {

std::string watch_event_name(std::uint32_t id);

class WatchService final : public Service {
public:
    WatchService();
    ~WatchService() override;

    void on_exit() override;

private:
    void watch(CommandCall call);
    void unwatch(CommandCall call);
    std::unique_ptr<TreeWatch> take(std::uint32_t id);

    std::mutex mutex_;
    std::map<std::uint32_t, std::unique_ptr<TreeWatch>> watches_;
    bool exited_ = false;
};

}  // namespace qs
