#include "services/file_info_service.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>

#include "app/context.hpp"
#include "core/os_error.hpp"

namespace qs {
namespace {

Result<void> check_path(const std::string& path) {
    // The system would silently cut the path at the NUL and answer for another path.
    if (path.find('\0') != std::string::npos) return fail("path must not contain a NUL character");
    return {};
}

std::uint64_t millis(const struct statx_timestamp& t, bool present) {
    if (!present || t.tv_sec < 0) return 0;
    return static_cast<std::uint64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1'000'000;
}

}  // namespace

Result<json::object> file_metadata(const std::string& path) {
    if (auto ok = check_path(path); !ok) return fail(ok.error());
    struct statx st {};
    if (::statx(AT_FDCWD, path.c_str(), AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS | STATX_BTIME, &st) != 0)
        return fail(os_error_text(errno));

    bool is_dir = S_ISDIR(st.stx_mode);
    // Links are followed, so what is described is never the link itself.
    bool is_symlink = S_ISLNK(st.stx_mode);
    json::object out;
    out["accessedAtMs"] = millis(st.stx_atime, st.stx_mask & STATX_ATIME);
    // Not every file system records a birth time; then there is none to give.
    out["createdAtMs"] = millis(st.stx_btime, st.stx_mask & STATX_BTIME);
    out["modifiedAtMs"] = millis(st.stx_mtime, st.stx_mask & STATX_MTIME);
    out["isDir"] = is_dir;
    out["isFile"] = !is_dir && !is_symlink;
    out["isSymlink"] = is_symlink;
    out["size"] = static_cast<std::uint64_t>(st.stx_size);
    json::object permissions;
    // Read-only in the Unix sense: nobody may write it.
    permissions["readonly"] = (st.stx_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
    out["permissions"] = std::move(permissions);
    // Windows attribute bits; Linux has none.
    out["fileAttributes"] = std::uint32_t{0};
    return out;
}

Result<bool> path_exists(const std::string& path) {
    if (auto ok = check_path(path); !ok) return fail(ok.error());
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

FileInfoService::FileInfoService() : Service("fs-extra") {
    auto run = [this](auto step) {
        return [this, step](CommandCall call) {
            auto path = string_arg(call.args, "path");
            if (!path) return void(call.reply.reject(path.error()));
            context().run_blocking([step, path = std::move(*path), reply = std::move(call.reply)] {
                auto result = step(path);
                if (!result) return void(reply.reject(result.error()));
                reply.resolve(json::value(std::move(*result)));
            });
        };
    };
    command("exists", run(path_exists));
    command("metadata", run(file_metadata));
}

}  // namespace qs
