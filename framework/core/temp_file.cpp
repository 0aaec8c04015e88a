#include "core/temp_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

#include "core/log.hpp"
#include "core/os_error.hpp"

namespace qs {
namespace {

constexpr std::string_view kTempMark = ".tmp-";
constexpr std::size_t kRandomLength = 6;  // the XXXXXX of mkostemp

bool is_random_part(std::string_view text) {
    if (text.size() != kRandomLength) return false;
    for (char c : text)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
    return true;
}

}  // namespace

Result<TempFile> make_temp_beside(const std::filesystem::path& file) {
    TempFile temp;
    temp.path = file.string() + std::string(kTempMark) + std::string(kRandomLength, 'X');
    // mkostemp creates the file owner-only.
    temp.fd.reset(::mkostemp(temp.path.data(), O_CLOEXEC));
    if (!temp.fd) return fail(os_error_text(errno));
    return temp;
}

Result<void> move_into_place(const std::string& temp, const std::filesystem::path& file) {
    if (::rename(temp.c_str(), file.c_str()) != 0) return fail(os_error_text(errno));
    // A failure here does not undo the rename, so it is not reported.
    std::filesystem::path folder = file.parent_path();
    UniqueFd dir(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir) ::fsync(dir.get());
    return {};
}

bool is_temp_file_name(std::string_view name) {
    for (std::string_view companion : {"-journal", "-wal", "-shm"})
        if (name.ends_with(companion)) {
            name.remove_suffix(companion.size());
            break;
        }
    if (name.size() <= kTempMark.size() + kRandomLength) return false;
    std::string_view random = name.substr(name.size() - kRandomLength);
    std::string_view mark = name.substr(name.size() - kRandomLength - kTempMark.size(), kTempMark.size());
    return mark == kTempMark && is_random_part(random);
}

void remove_stale_temp_files(const std::filesystem::path& folder) {
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
    if (!dir) return;  // no folder yet: nothing was left in it
    while (dirent* entry = ::readdir(dir.get())) {
        if (!is_temp_file_name(entry->d_name)) continue;
        struct stat info {};
        if (::fstatat(::dirfd(dir.get()), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(info.st_mode))
            continue;
        if (::unlinkat(::dirfd(dir.get()), entry->d_name, 0) == 0)
            log_line("removed the stale temporary file " + (folder / entry->d_name).string());
        else
            log_line("cannot remove the stale temporary file " + (folder / entry->d_name).string() + ": " +
                     os_error_text(errno));
    }
}

}  // namespace qs
