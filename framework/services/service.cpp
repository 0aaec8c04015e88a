#include "services/service.hpp"

namespace qs {

void Service::handle(const std::string& command, CommandCall call) const {
    auto found = table_.find(command);
    if (found == table_.end()) {
        call.reply.reject("unknown command `" + command + "` of service `" + name_ + "`");
        return;
    }
    found->second(std::move(call));
}

Result<std::string> string_arg(const json::object& args, std::string_view key) {
    auto found = args.find(key);
    if (found == args.end() || found->value().is_null())
        return fail("missing required argument `" + std::string(key) + "`");
    if (!found->value().is_string())
        return fail("argument `" + std::string(key) + "` must be a string");
    return std::string(found->value().as_string());
}

}  // namespace qs
