#include "channel/reply.hpp"

#include <atomic>

#include "core/log.hpp"
#include "core/page_json.hpp"

namespace qs {

struct ReplyHandle::State {
    json::value id;
    Deliver deliver;
    std::atomic<bool> done{false};

    bool answer(std::string_view key, json::value payload) {
        if (done.exchange(true)) {
            log_line("reply: a second answer to one command call was dropped");
            return false;
        }
        json::object message;
        message["id"] = id;
        message[key] = std::move(payload);
        deliver(page_json(message));
        return true;
    }

    ~State() {
        if (!done.load()) answer("err", json::value("the command ended without an answer"));
    }
};

ReplyHandle::ReplyHandle(json::value id, Deliver deliver)
    : state_(std::make_shared<State>()) {
    state_->id = std::move(id);
    state_->deliver = std::move(deliver);
}

bool ReplyHandle::resolve(json::value value) const {
    return state_ && state_->answer("ok", std::move(value));
}

bool ReplyHandle::reject(std::string message) const {
    return state_ && state_->answer("err", json::value(message));
}

bool ReplyHandle::answered() const { return !state_ || state_->done.load(); }

void CommandReply::send(const ReplyHandle& reply) const {
    if (ok)
        reply.resolve(value);
    else
        reply.reject(std::string(value.as_string()));
}

}  // namespace qs
