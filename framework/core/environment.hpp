#pragma once
// Reading the process environment.
#include <optional>
#include <string>

namespace qs {

// The variable's value, empty included; nothing when it is not set.
std::optional<std::string> environment_variable(const char* name);

// The trust-root file named by SSL_CERT_FILE, used by every HTTP client of the
// host instead of the system's store; nothing when unset or empty.
std::optional<std::string> ca_file_from_environment();

}  // namespace qs
