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
    // The command name is copied out before the call is handed on: `call.cmd` goes with it.
    std::string_view name = call.cmd;
    if (name.starts_with(kPageApiPrefix)) {
        if (!page_api_) return void(call.reply.reject("the page API is not available"));
        std::string command(name.substr(kPageApiPrefix.size()));
        page_api_->handle(command, std::move(call));
        return;
    }
    if (name.starts_with(kServicePrefix)) {
        std::string_view rest = name.substr(kServicePrefix.size());
        auto bar = rest.find('|');
        if (bar == std::string_view::npos)
            return void(call.reply.reject("malformed service command `" + call.cmd + "`"));
        auto service = services_.find(rest.substr(0, bar));
        if (service == services_.end())
            return void(call.reply.reject("service `" + std::string(rest.substr(0, bar)) + "` not found"));
        std::string command(rest.substr(bar + 1));
        service->second->handle(command, std::move(call));
        return;
    }
    if (!router_) return void(call.reply.reject("command " + call.cmd + " not found"));
    router_(std::move(call));
}

}  // namespace qs
