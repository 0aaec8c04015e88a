#include "core/read_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "core/os_error.hpp"
#include "core/unique_fd.hpp"

namespace qs {

Result<std::string> read_whole_file(const std::filesystem::path& file) {
    UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return fail(os_error_text(errno));
    std::string text;
    char buffer[16384];
    while (true) {
        ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return fail(os_error_text(errno));
        if (got == 0) return text;
        text.append(buffer, static_cast<size_t>(got));
    }
}

}  // namespace qs
