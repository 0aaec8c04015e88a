#pragma once
// How SQLite's errors read in the SQL service's rejections.
#include <sqlite3.h>

#include <string>

namespace qs {

// "error returned from database: (code: N) message", N the extended result code.
std::string database_error_text(int extended_code, std::string_view message);
std::string database_error_text(sqlite3* db);

}  // namespace qs
