#include "commands/upload_limits.hpp"

#include <charconv>
#include <cstdlib>
#include <cstring>

namespace qs {
namespace {

std::chrono::seconds seconds_from(const char* name, std::chrono::seconds fallback) {
    const char* text = std::getenv(name);
    if (!text || !*text) return fallback;
    long value = 0;
    auto [end, ec] = std::from_chars(text, text + std::strlen(text), value);
    if (ec != std::errc() || *end != '\0' || value < 1) return fallback;
    return std::chrono::seconds(value);
}

}  // namespace

UploadLimits upload_limits_from_environment() {
    UploadLimits defaults;
    return UploadLimits{seconds_from("QS_UPLOAD_CONNECT_SECONDS", defaults.connect),
                        seconds_from("QS_UPLOAD_STALL_SECONDS", defaults.stall)};
}

}  // namespace qs
