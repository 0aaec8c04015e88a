#pragma once
// Where a connection string's database lives and how a new one is made.
#include <filesystem>
#include <string_view>

#include "core/result.hpp"

namespace qs {

// "sqlite:" + name: the name is joined onto the application folder.
Result<std::filesystem::path> database_file(const std::filesystem::path& folder, std::string_view db);

// Makes sure the file exists. A new file is created owner-only (it holds access
// tokens; SQLite gives its -wal and -shm companions the same mode) and switched to
// write-ahead logging, which the file then keeps. An existing file is left as it is.
Result<void> create_database_file(const std::filesystem::path& file);

}  // namespace qs
