#include "core/folder_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

#include "core/os_error.hpp"

namespace qs {
namespace {

// The process id the holder wrote, or 0 when there is none yet.
long holder_of(int fd) {
    char text[32] = {};
    ssize_t length = ::pread(fd, text, sizeof text - 1, 0);
    long pid = 0;
    if (length > 0) std::from_chars(text, text + length, pid);
    return pid;
}

// Only a help for a later refusal's text: the lock holds without it.
void note_holder(int fd) {
    std::string pid = std::to_string(::getpid()) + "\n";
    if (::ftruncate(fd, 0) != 0) return;
    ssize_t written = ::pwrite(fd, pid.data(), pid.size(), 0);
    (void)written;
}

}  // namespace

std::expected<FolderLock, FolderLock::Refusal> FolderLock::take(const std::filesystem::path& folder) {
    const std::filesystem::path file = folder / kFileName;
    // Not a link: the lock lives in the folder itself.
    UniqueFd fd(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd) return std::unexpected(Refusal{false, "cannot open " + file.string() + ": " + os_error_text(errno)});
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK)
            return std::unexpected(Refusal{false, "cannot lock " + file.string() + ": " + os_error_text(errno)});
        // The holder writes its id just after it takes the lock: a start at the same moment
        // gives it a little time.
        long pid = holder_of(fd.get());
        for (int tries = 0; pid <= 0 && tries < 20; ++tries) {
            ::usleep(10'000);
            pid = holder_of(fd.get());
        }
        return std::unexpected(Refusal{true, "another process" + (pid > 0 ? " (pid " + std::to_string(pid) + ")" : "") +
                                                 " already works in the application folder " + folder.string()});
    }
    note_holder(fd.get());
    return FolderLock(std::move(fd));
}

}  // namespace qs
