#include "core/descriptors.hpp"

#include <dirent.h>
#include <sys/resource.h>

#include <cerrno>
#include <memory>

#include "core/os_error.hpp"

namespace qs {
namespace {

// What one transfer may need at once beyond what it already holds: a socket,
// a trust-root file, the library's wake-up pair, a name lookup's.
constexpr rlim_t kHeadroom = 8;

}  // namespace

bool descriptors_nearly_used_up() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return false;
    std::unique_ptr<DIR, int (*)(DIR*)> open_fds(::opendir("/proc/self/fd"), ::closedir);
    if (!open_fds) return errno == EMFILE || errno == ENFILE;
    rlim_t count = 0;
    while (dirent* entry = ::readdir(open_fds.get()))
        if (entry->d_name[0] != '.') ++count;
    return count - 1 + kHeadroom > limit.rlim_cur;  // less the listing's own
}

std::string with_descriptor_shortage(std::string cause) {
    const std::string shortage = os_error_text(EMFILE);
    if (cause.find(shortage.substr(0, shortage.find(" (os error"))) != std::string::npos ||
        !descriptors_nearly_used_up())
        return cause;
    return cause + ": " + shortage;
}

}  // namespace qs
