#pragma once
// The settings store: a key-value map per settings file, reached as "plugin:store|…"
// with `get`, `set`, `delete` and `save`. Files live in the application folder and
// are read the first time the page names them; changed files are written on exit too.
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>

#include "services/service.hpp"
#include "services/store/store_file.hpp"

namespace qs {

class StoreService final : public Service {
public:
    StoreService();

    Result<void> setup(AppContext& context) override;
    void on_exit() override;

private:
    // The file named by the call's `path`, created (not yet loaded) on first mention.
    Result<std::shared_ptr<StoreFile>> file_for(const CommandCall& call);
    // Checks the arguments here, then runs `step` on a worker: loading and saving touch the disk.
    void run(CommandCall call, std::function<void(StoreFile&, CommandCall&)> step);

    std::filesystem::path folder_;
    std::mutex files_mutex_;
    std::map<std::filesystem::path, std::shared_ptr<StoreFile>> files_;
};

}  // namespace qs
