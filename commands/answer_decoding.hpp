#pragma once
// Turning the upload endpoint's response body into the text the page receives.
#include <optional>
#include <string>
#include <string_view>

namespace qs {

// The charset parameter of a content-type value, if the value is visible ASCII
// and parses as a media type that has one.
std::optional<std::string> charset_of_content_type(std::string_view content_type);

// The charset label names the encoding (unknown or absent: UTF-8); a UTF-8,
// UTF-16LE or UTF-16BE byte-order mark overrides it and is dropped. Malformed
// bytes become U+FFFD; this never fails.
std::string decode_answer(std::string_view body, std::optional<std::string_view> content_type);

}  // namespace qs
