#pragma once
// Where a connection string's database lives and how a new one is made.
#include <filesystem>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace qs {

// "sqlite:" + name: the name is joined onto the application folder and must stay inside
// it, and must not end like a database's side file (-journal, -wal, -shm).
Result<std::filesystem::path> database_file(const std::filesystem::path& folder, std::string_view db);

// The database file and the companions SQLite keeps beside it.
std::vector<std::filesystem::path> database_files(const std::filesystem::path& file);

// Makes sure a database is at `file`. A new one is made in full under a temporary
// name (owner-only: it holds access tokens, and SQLite gives its -wal and -shm the
// same mode; switched to write-ahead logging, which the file then keeps) and only
// then renamed into place, so a start that ends half-way never leaves a file that
// is taken for a made database. An existing database is left as it is.
Result<void> create_database_file(const std::filesystem::path& file);

}  // namespace qs
