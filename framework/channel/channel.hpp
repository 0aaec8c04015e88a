#pragma once
// The transport-independent engine of the command channel: it parses one
// message from the page ({id, cmd, args}), sends it to a service, the built-in
// page API or the router, and keeps count of calls still waiting for an answer.
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "channel/reply.hpp"
#include "services/service.hpp"

namespace qs {

using Router = std::function<void(CommandCall)>;

class Channel {
public:
    static constexpr std::string_view kServicePrefix = "plugin:";
    static constexpr std::string_view kPageApiPrefix = "page:";

    void add_service(Service& service);
    void set_page_api(Service& page_api) { page_api_ = &page_api; }
    void set_router(Router router) { router_ = std::move(router); }

    // Handles one raw message. `deliver` gets the answer as JSON text, from any thread.
    // A message that cannot be understood is answered with an error (id null when
    // it carries none) and logged; nothing in it can bring the host down.
    void receive(std::string_view text, ReplyHandle::Deliver deliver);

    // Routes one parsed call.
    void dispatch(CommandCall call);

    // Calls received but not answered yet.
    int pending() const { return pending_.load(); }
    // Called (from the answering thread) whenever the last pending call is answered.
    void on_idle(std::function<void()> callback) { on_idle_ = std::move(callback); }

private:
    std::map<std::string, Service*, std::less<>> services_;
    Service* page_api_ = nullptr;
    Router router_;
    std::atomic<int> pending_{0};
    std::function<void()> on_idle_;
};

}  // namespace qs
