#pragma once
// Operating-system errors as the page sees them: the system's text, then " (os error N)".
#include <string>

namespace qs {

std::string os_error_text(int error_number);

}  // namespace qs
