#include "services/store/atomic_write.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "core/os_error.hpp"
#include "core/temp_file.hpp"
#include "core/unique_fd.hpp"

namespace qs {
namespace {

std::unexpected<std::string> os_fail(const std::string& what, int error_number) {
    return fail(what + ": " + os_error_text(error_number));
}

Result<void> write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t written = ::write(fd, data.data(), data.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return fail(os_error_text(errno));
        }
        data.remove_prefix(static_cast<size_t>(written));
    }
    return {};
}

}  // namespace

Result<void> make_private_folders(const std::filesystem::path& folder) {
    struct stat info {};
    if (::stat(folder.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode)) return {};
        return os_fail("cannot create folder " + folder.string(), ENOTDIR);
    }
    if (errno != ENOENT) return os_fail("cannot create folder " + folder.string(), errno);
    std::filesystem::path parent = folder.parent_path();
    if (!parent.empty() && parent != folder)
        if (auto made = make_private_folders(parent); !made) return made;
    // Another thread may have made it meanwhile; that is as good as making it ourselves.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return os_fail("cannot create folder " + folder.string(), errno);
    return {};
}

Result<void> write_file_atomically(const std::filesystem::path& file, std::string_view contents, mode_t mode) {
    std::filesystem::path folder = file.parent_path();
    if (auto made = make_private_folders(folder.empty() ? "." : folder); !made) return made;

    auto temp_file = make_temp_beside(file);
    if (!temp_file)
        return fail("cannot create a temporary file beside " + file.string() + ": " + temp_file.error());
    const std::string& temp = temp_file->path;
    UniqueFd& fd = temp_file->fd;
    bool keep_temp = false;
    struct RemoveTemp {
        const std::string& path;
        const bool& keep;
        ~RemoveTemp() {
            if (!keep) ::unlink(path.c_str());
        }
    } remove_temp{temp, keep_temp};

    if (::fchmod(fd.get(), mode) != 0) return os_fail("cannot restrict " + temp, errno);
    if (auto written = write_all(fd.get(), contents); !written)
        return fail("cannot write " + temp + ": " + written.error());
    if (::fsync(fd.get()) != 0) return os_fail("cannot flush " + temp, errno);
    if (fd.close() != 0) return os_fail("cannot write " + temp, errno);
    if (auto moved = move_into_place(temp, file); !moved)
        return fail("cannot replace " + file.string() + ": " + moved.error());
    keep_temp = true;
    return {};
}

}  // namespace qs
