#pragma once
// Text from the network may not be valid UTF-8; the page channel carries JSON,
// which must be. Invalid sequences become U+FFFD, one per maximal bad subpart.
#include <string>
#include <string_view>

namespace qs {

std::string utf8_lossy(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);

// File names are bytes, and not every name is UTF-8; the page holds them as text.
// `name_to_text` carries any name faithfully: each byte of a sequence that is not
// UTF-8 becomes the private-use character U+EF00 + byte (U+EF80..U+EFFF), and a
// name's own characters of that range are written the same way, byte by byte, so
// that `text_to_name` gives back the very same bytes. Valid names read as they are.
std::string name_to_text(std::string_view bytes);
// Reverses `name_to_text`: U+EF80..U+EFFF become single bytes again. Used on every
// path the page hands to the file system.
std::string text_to_name(std::string_view text);

}  // namespace qs
