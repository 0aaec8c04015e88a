#pragma once
// Taking named arguments out of a command call, with the error texts the page
// expects when one is missing or has the wrong JSON type.
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"

namespace qs {

// How an unexpected JSON value is named in an error: "null", "sequence", "map",
// or the kind and the value, e.g. "integer `5`", "floating point `1.5`".
std::string json_value_description(const json::value& value);

// The string under `key` (compared byte for byte). Failure text:
// "invalid args `{key}` for command `{command}`: {reason}".
Result<std::string> take_string_arg(const json::object& args, std::string_view key, std::string_view command);

}  // namespace qs
