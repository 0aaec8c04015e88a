#include "services/folder_stamps.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "core/log.hpp"
#include "core/os_error.hpp"
#include "core/utf8.hpp"

namespace qs {
namespace {

using Folder = std::unique_ptr<DIR, int (*)(DIR*)>;

Result<Folder> open_folder(const std::string& path) {
    if (path.find('\0') != std::string::npos) return fail("path must not contain a NUL character");
    DIR* dir = opendir(path.c_str());
    if (!dir) return fail(os_error_text(errno));
    return Folder(dir, closedir);
}

// Calls `each(name)` for every entry but "." and ".."; fails when the folder can't be read on.
template <class Each>
Result<void> for_each_entry(DIR* dir, Each each) {
    while (true) {
        errno = 0;
        dirent* entry = readdir(dir);
        if (!entry) {
            if (errno != 0) return fail(os_error_text(errno));
            return {};
        }
        std::string_view name = entry->d_name;
        if (name != "." && name != "..") each(name);
    }
}

// Milliseconds since 1970; 0 for a time before it.
std::uint64_t millis(const timespec& t) {
    if (t.tv_sec < 0) return 0;
    return static_cast<std::uint64_t>(t.tv_sec) * 1000 + static_cast<std::uint64_t>(t.tv_nsec) / 1'000'000;
}

}  // namespace

Result<json::array> list_folder(const std::string& path) {
    auto folder = open_folder(path);
    if (!folder) return fail(folder.error());
    int fd = dirfd(folder->get());
    std::vector<std::pair<std::string, json::object>> found;
    auto listed = for_each_entry(folder->get(), [&](std::string_view name) {
        std::string owned(name);
        struct stat info {};
        if (fstatat(fd, owned.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return;
        bool is_dir = S_ISDIR(info.st_mode);
        if (S_ISLNK(info.st_mode) && (fstatat(fd, owned.c_str(), &info, 0) != 0 || !S_ISREG(info.st_mode))) return;
        if (!is_dir && !S_ISREG(info.st_mode)) return;
        json::object entry;
        entry["name"] = name_to_text(owned);
        entry["isDir"] = is_dir;
        entry["modifiedAtMs"] = millis(info.st_mtim);
        entry["size"] = static_cast<std::uint64_t>(info.st_size);
        found.emplace_back(std::move(owned), std::move(entry));
    });
    if (!listed) return fail(listed.error());
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    json::array entries;
    entries.reserve(found.size());
    for (auto& [name, entry] : found) entries.push_back(std::move(entry));
    return entries;
}

Result<std::uint64_t> newest_change(const std::string& path, const std::vector<std::string>& skip_prefixes) {
    struct stat info {};
    if (path.find('\0') != std::string::npos) return fail("path must not contain a NUL character");
    if (lstat(path.c_str(), &info) != 0) return fail(os_error_text(errno));
    std::uint64_t newest = millis(info.st_ctim);
    if (!S_ISDIR(info.st_mode)) return newest;

    // One folder open at a time: its sub-folders are read after it is closed, so a deep
    // tree can't run out of descriptors.
    auto read_folder = [&](const std::string& folder_path, std::vector<std::string>& below) -> Result<void> {
        auto folder = open_folder(folder_path);
        if (!folder) return fail(folder.error());
        int fd = dirfd(folder->get());
        return for_each_entry(folder->get(), [&](std::string_view name) {
            bool skipped = std::any_of(skip_prefixes.begin(), skip_prefixes.end(),
                                       [&](const std::string& prefix) { return name.starts_with(prefix); });
            std::string owned(name);
            struct stat entry {};
            if (skipped || fstatat(fd, owned.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) return;
            newest = std::max(newest, millis(entry.st_ctim));
            if (S_ISDIR(entry.st_mode)) below.push_back(folder_path + owned + "/");
        });
    };
    const std::string top = path.ends_with('/') ? path : path + "/";
    std::vector<std::string> folders{top};
    while (!folders.empty()) {
        std::string folder_path = std::move(folders.back());
        folders.pop_back();
        auto read = read_folder(folder_path, folders);
        if (read) continue;
        if (folder_path == top) return fail(read.error());
        // A folder below that can't be read (no permission, gone meanwhile, a path too
        // long) is left out, so that it can't hide the changes in all the others. Its own
        // change still counts, seen from its parent; being made readable is one too.
        log_line("fs-extra: left out " + folder_path.substr(0, folder_path.size() - 1) +
                 ", it can't be read: " + read.error());
    }
    return newest;
}

}  // namespace qs
