#include "core/log.hpp"

#include <cstdio>
#include <mutex>

namespace qs {

void log_line(std::string_view text) {
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

}  // namespace qs
