#include "core/page_json.hpp"

#include "core/log.hpp"
#include "core/utf8.hpp"

namespace qs {

std::string page_json(const json::value& message) {
    std::string text = json::serialize(message);
    if (is_valid_utf8(text)) return text;
    // The serializer writes its own syntax in ASCII, so every bad byte lies inside a string.
    log_line("channel: a message to the page held text that is not UTF-8; it was replaced");
    return utf8_lossy(text);
}

}  // namespace qs
