#include "core/environment.hpp"

#include <cstdlib>

namespace qs {

std::optional<std::string> environment_variable(const char* name) {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string(value);
}

std::optional<std::string> ca_file_from_environment() {
    auto file = environment_variable("SSL_CERT_FILE");
    if (file && file->empty()) return std::nullopt;
    return file;
}

}  // namespace qs
