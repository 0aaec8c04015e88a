#include "commands/command_args.hpp"

#include <charconv>

namespace qs {
namespace {

// Shortest text that reads back as the same double, always with a decimal point.
std::string floating_point_text(double value) {
    char buffer[400];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    std::string text = ec == std::errc() ? std::string(buffer, end) : std::to_string(value);
    if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
    return text;
}

std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
    std::string text = "invalid args `";
    text.append(key).append("` for command `").append(command).append("`: ").append(reason);
    return text;
}

}  // namespace

std::string json_value_description(const json::value& value) {
    switch (value.kind()) {
        case json::kind::null:
            return "null";
        case json::kind::bool_:
            return value.get_bool() ? "boolean `true`" : "boolean `false`";
        case json::kind::int64:
            return "integer `" + std::to_string(value.get_int64()) + "`";
        case json::kind::uint64:
            return "integer `" + std::to_string(value.get_uint64()) + "`";
        case json::kind::double_:
            return "floating point `" + floating_point_text(value.get_double()) + "`";
        case json::kind::string:
            return "string " + json::serialize(value);
        case json::kind::array:
            return "sequence";
        case json::kind::object:
            return "map";
    }
    return "value";
}

Result<std::string> take_string_arg(const json::object& args, std::string_view key,
                                    std::string_view command) {
    const json::value* value = args.if_contains(key);
    if (!value) {
        std::string reason = "command ";
        reason.append(command).append(" missing required key ").append(key);
        return fail(invalid_args(key, command, reason));
    }
    if (!value->is_string())
        return fail(invalid_args(key, command,
                                 "invalid type: " + json_value_description(*value) + ", expected a string"));
    return std::string(value->get_string());
}

}  // namespace qs
