#pragma once
#include <string>

namespace qs {

// "201 Created", "599 <unknown status code>": the code's three digits and its
// reason phrase, as the page shows it after "Request failed with status code: ".
std::string http_status_text(long code);

}  // namespace qs
