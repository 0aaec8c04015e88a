#include "channel/channel.hpp"

#include "core/log.hpp"

namespace qs {
namespace {

bool valid_id(const json::value& id) {
    return id.is_string() || id.is_int64() || id.is_uint64();
}

}  // namespace

void Channel::add_service(Service& service) { services_.emplace(service.name(), &service); }

void Channel::receive(std::string_view text, ReplyHandle::Deliver deliver) {
    ++pending_;
    auto counted = [this, deliver = std::move(deliver)](std::string message) {
        deliver(std::move(message));
        if (--pending_ == 0 && on_idle_) on_idle_();
    };

    boost::system::error_code ec;
    json::value message = json::parse(text, ec);
    json::value id = nullptr;
    auto refuse = [&](std::string why) {
        log_line("channel: refused a message: " + why);
        ReplyHandle(id, counted).reject(std::move(why));
    };
    if (ec) return refuse("message is not JSON: " + ec.message());
    if (!message.is_object()) return refuse("message is not a JSON object");
    const json::object& object = message.as_object();
    if (auto* found = object.if_contains("id"); found && valid_id(*found)) id = *found;
    else return refuse("message has no valid `id`");
    const json::value* cmd = object.if_contains("cmd");
    if (!cmd || !cmd->is_string() || cmd->as_string().empty())
        return refuse("message has no command name");
    json::object args;
    if (const json::value* given = object.if_contains("args"); given && !given->is_null()) {
        if (!given->is_object()) return refuse("`args` of `" + std::string(cmd->as_string()) + "` is not an object");
        args = given->as_object();
    }
    dispatch(CommandCall{std::string(cmd->as_string()), std::move(args), ReplyHandle(id, counted)});
}

void Channel::dispatch(CommandCall call) {
    std::string_view name = call.cmd;
    if (name.starts_with(kServicePrefix) || name.starts_with(kPageApiPrefix)) {
        bool to_service = name.starts_with(kServicePrefix);
        std::string_view rest = name.substr(to_service ? kServicePrefix.size() : kPageApiPrefix.size());
        auto bar = rest.find('|');
        if (to_service) {
            if (bar == std::string_view::npos) {
                call.reply.reject("malformed service command `" + call.cmd + "`");
                return;
            }
            auto service = services_.find(rest.substr(0, bar));
            if (service == services_.end()) {
                call.reply.reject("service `" + std::string(rest.substr(0, bar)) + "` not found");
                return;
            }
            service->second->handle(std::string(rest.substr(bar + 1)), std::move(call));
            return;
        }
        if (!page_api_) {
            call.reply.reject("the page API is not available");
            return;
        }
        page_api_->handle(std::string(rest), std::move(call));
        return;
    }
    if (!router_) {
        call.reply.reject("command " + call.cmd + " not found");
        return;
    }
    router_(std::move(call));
}

}  // namespace qs
