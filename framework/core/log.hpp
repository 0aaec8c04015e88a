#pragma once
// Diagnostics go to standard error: standard output belongs to the stdio transport.
#include <string_view>

namespace qs {
void log_line(std::string_view text);
}
