#include "services/file_info_service.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>

#include "app/context.hpp"
#include "core/os_error.hpp"
#include "services/folder_stamps.hpp"
#include "core/utf8.hpp"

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

// A required list of strings; the error text names the key.
Result<std::vector<std::string>> string_list_arg(const json::object& args, std::string_view key) {
    const json::value* given = args.if_contains(key);
    if (!given || given->is_null()) return fail("missing required argument `" + std::string(key) + "`");
    const std::string must = "argument `" + std::string(key) + "` must be a list of strings";
    if (!given->is_array()) return fail(must);
    std::vector<std::string> list;
    for (const json::value& item : given->get_array()) {
        if (!item.is_string()) return fail(must);
        // Paths and names, in the text form the page holds them in.
        list.emplace_back(text_to_name(item.get_string()));
    }
    return list;
}

Result<json::value> exists_each(const json::object& args) {
    auto paths = string_list_arg(args, "paths");
    if (!paths) return fail(paths.error());
    json::array answers;
    answers.reserve(paths->size());
    for (const std::string& path : *paths) {
        auto present = path_presence(path);
        if (!present) return fail(present.error());
        if (*present)
            answers.emplace_back(**present);
        else
            answers.emplace_back(nullptr);
    }
    return answers;
}

Result<json::value> newest_change_of(const json::object& args) {
    auto path = string_arg(args, "path");
    if (!path) return fail(path.error());
    std::vector<std::string> skip;
    if (const json::value* given = args.if_contains("skipPrefixes"); given && !given->is_null()) {
        auto list = string_list_arg(args, "skipPrefixes");
        if (!list) return fail(list.error());
        skip = std::move(*list);
    }
    auto newest = newest_change(text_to_name(*path), skip);
    if (!newest) return fail(newest.error());
    return json::value(*newest);
}

Result<json::value> list_folder_of(const json::object& args) {
    auto path = string_arg(args, "path");
    if (!path) return fail(path.error());
    auto entries = list_folder(text_to_name(*path));
    if (!entries) return fail(entries.error());
    return json::value(std::move(*entries));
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
    // Devices, named pipes and sockets are not files: nothing may queue them for upload.
    out["isFile"] = S_ISREG(st.stx_mode);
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

Result<std::optional<bool>> path_presence(const std::string& path) {
    if (auto ok = check_path(path); !ok) return fail(ok.error());
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) return std::optional<bool>(true);
    if (errno == ENOENT || errno == ENOTDIR) return std::optional<bool>(false);
    return std::optional<bool>();
}

Result<bool> path_exists(const std::string& path) {
    auto present = path_presence(path);
    if (!present) return fail(present.error());
    return present->value_or(false);
}

FileInfoService::FileInfoService() : Service("fs-extra") {
    auto run = [this](auto step) {
        return [this, step](CommandCall call) {
            auto path = string_arg(call.args, "path");
            if (!path) return void(call.reply.reject(path.error()));
            context().run_blocking([step, path = text_to_name(*path), reply = std::move(call.reply)] {
                auto result = step(path);
                if (!result) return void(reply.reject(result.error()));
                reply.resolve(json::value(std::move(*result)));
            });
        };
    };
    command("exists", run(path_exists));
    command("metadata", run(file_metadata));
    // What the folder scans ask of whole folders and trees, each in one call.
    auto run_with_args = [this](Result<json::value> (*step)(const json::object&)) {
        return [this, step](CommandCall call) {
            context().run_blocking([step, args = std::move(call.args), reply = std::move(call.reply)] {
                auto result = step(args);
                if (!result) return void(reply.reject(result.error()));
                reply.resolve(std::move(*result));
            });
        };
    };
    command("listFolder", run_with_args(list_folder_of));
    command("newestChange", run_with_args(newest_change_of));
    command("existsEach", run_with_args(exists_each));
}

}  // namespace qs
