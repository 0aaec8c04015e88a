#pragma once
// Text from the network may not be valid UTF-8; the page channel carries JSON,
// which must be. Invalid sequences become U+FFFD, one per maximal bad subpart.
#include <string>
#include <string_view>

namespace qs {

std::string utf8_lossy(std::string_view bytes);

}  // namespace qs
