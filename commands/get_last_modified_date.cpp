#include "commands/get_last_modified_date.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "core/os_error.hpp"

namespace qs {

Result<std::uint64_t> get_last_modified_date(const std::string& folder_path) {
    // The system call would silently stop at the NUL and read another path.
    if (folder_path.find('\0') != std::string::npos) return fail(kPathWithNulText);
    struct stat info {};
    if (::stat(folder_path.c_str(), &info) != 0) return fail(os_error_text(errno));
    // tv_sec is floored, so any instant before the epoch has a negative value.
    if (info.st_mtim.tv_sec < 0) return fail("second time provided was later than self");
    return static_cast<std::uint64_t>(info.st_mtim.tv_sec);
}

}  // namespace qs
