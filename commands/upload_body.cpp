#include "commands/upload_body.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>

#include "commands/get_last_modified_date.hpp"
#include "core/os_error.hpp"

namespace qs {
namespace {

constexpr std::string_view kCrlf = "\r\n";

// splitmix64: fast, and good enough for a boundary that only has to be unlikely
// to occur in the body.
std::uint64_t next_random() {
    static std::atomic<std::uint64_t> state{[] {
        std::random_device device;
        std::uint64_t seed = (std::uint64_t(device()) << 32) ^ device();
        return seed ^ std::uint64_t(std::chrono::steady_clock::now().time_since_epoch().count());
    }()};
    std::uint64_t z = state.fetch_add(0x9E3779B97F4A7C15ull) + 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

}  // namespace

namespace {

// Only a regular file has an end to send: a device may never end (/dev/zero), a
// named pipe without a writer reads as empty. A folder gives the system's own text.
Result<void> check_regular(mode_t mode) {
    if (S_ISREG(mode)) return {};
    if (S_ISDIR(mode)) return fail(os_error_text(EISDIR));
    std::string kind = S_ISCHR(mode)    ? "a character device"
                       : S_ISBLK(mode)  ? "a block device"
                       : S_ISFIFO(mode) ? "a named pipe"
                       : S_ISSOCK(mode) ? "a socket"
                                        : "of an unknown kind";
    return fail("not a regular file: it is " + kind);
}

}  // namespace

Result<UniqueFd> open_file_for_upload(const std::string& path) {
    if (path.find('\0') != std::string::npos) return fail(kPathWithNulText);
    // Looked at before opening too: opening a device can already do something (a tape rewinds).
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0)
        if (auto regular = check_regular(info.st_mode); !regular) return fail(regular.error());
    // Non-blocking, so that a named pipe put in the file's place meanwhile cannot hold
    // the call in open(); regular files read the same either way.
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return fail(os_error_text(errno));
    UniqueFd file(fd);
    // What was opened decides: the path may name something else by now.
    if (::fstat(fd, &info) != 0) return fail(os_error_text(errno));
    if (auto regular = check_regular(info.st_mode); !regular) return fail(regular.error());
    return file;
}

std::string make_form_boundary() {
    char text[68];
    std::snprintf(
        text, sizeof text, "%016llx-%016llx-%016llx-%016llx", static_cast<unsigned long long>(next_random()),
        static_cast<unsigned long long>(next_random()), static_cast<unsigned long long>(next_random()),
        static_cast<unsigned long long>(next_random()));
    return std::string(text, 67);
}

std::string escape_form_filename(std::string_view filename) {
    std::string escaped;
    escaped.reserve(filename.size());
    for (char c : filename) {
        if (c == '\\' || c == '"' || c == '\r' || c == '\n') escaped += '\\';
        escaped += c;
    }
    return escaped;
}

UploadBody::UploadBody(const UploadForm& form, UniqueFd file) : file_(std::move(file)) {
    const std::string delimiter = "--" + form.boundary;
    head_.reserve(3 * delimiter.size() + form.parent_id.size() + form.relative_path.size() +
                  form.filename.size() + 256);
    head_.append(delimiter).append(kCrlf);
    head_.append("Content-Disposition: form-data; name=\"parentId\"").append(kCrlf).append(kCrlf);
    head_.append(form.parent_id).append(kCrlf);
    head_.append(delimiter).append(kCrlf);
    head_.append("Content-Disposition: form-data; name=\"relativePath\"").append(kCrlf).append(kCrlf);
    head_.append(form.relative_path).append(kCrlf);
    head_.append(delimiter).append(kCrlf);
    head_.append("Content-Disposition: form-data; name=\"file\"; filename=\"")
        .append(escape_form_filename(form.filename))
        .append("\"")
        .append(kCrlf);
    head_.append("Content-Type: application/octet-stream").append(kCrlf).append(kCrlf);
    tail_.append(kCrlf).append(delimiter).append("--").append(kCrlf);
}

Result<std::size_t> UploadBody::read(char* out, std::size_t capacity) {
    std::size_t filled = 0;
    auto copy_from = [&](const std::string& text, Stage next) {
        std::size_t n = std::min(capacity - filled, text.size() - offset_);
        std::memcpy(out + filled, text.data() + offset_, n);
        filled += n;
        offset_ += n;
        if (offset_ == text.size()) {
            offset_ = 0;
            stage_ = next;
        }
    };
    while (filled < capacity && stage_ != Stage::done) {
        switch (stage_) {
            case Stage::head:
                copy_from(head_, Stage::file);
                break;
            case Stage::file: {
                std::size_t want = std::min(capacity - filled, kFilePiece);
                ssize_t got = ::read(file_.get(), out + filled, want);
                if (got < 0) {
                    if (errno == EINTR) continue;
                    return fail(os_error_text(errno));
                }
                if (got == 0) {
                    file_ = UniqueFd();  // done with the file: close it now
                    stage_ = Stage::tail;
                    break;
                }
                filled += static_cast<std::size_t>(got);
                break;
            }
            case Stage::tail:
                copy_from(tail_, Stage::done);
                break;
            case Stage::done:
                break;
        }
    }
    produced_ += filled;
    return filled;
}

}  // namespace qs
