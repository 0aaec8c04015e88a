#pragma once
// Temporary files beside the file they will replace: "<name>.tmp-XXXXXX". A start
// that ended half-way through a write leaves one behind, with whatever it held
// (tokens, a half-made database), so the application removes them at its next start.
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "core/unique_fd.hpp"

namespace qs {

struct TempFile {
    std::string path;
    UniqueFd fd;
};

// Creates a new owner-only temporary file beside `file`; the error is the operating system's text.
Result<TempFile> make_temp_beside(const std::filesystem::path& file);

// Renames the finished temporary file over `file` and makes the rename itself
// durable. The error is the operating system's text.
Result<void> move_into_place(const std::string& temp, const std::filesystem::path& file);

// True for the names make_temp_beside gives, and for the companions SQLite keeps
// beside such a file while it is a database (-journal, -wal, -shm).
bool is_temp_file_name(std::string_view name);

// Removes every regular file of `folder` itself (not below it) whose name is a
// temporary one. Only called at start, before anything writes there.
void remove_stale_temp_files(const std::filesystem::path& folder);

}  // namespace qs
