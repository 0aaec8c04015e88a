#include "services/sql/sqlite_error.hpp"

namespace qs {

std::string database_error_text(int extended_code, std::string_view message) {
    return "error returned from database: (code: " + std::to_string(extended_code) + ") " + std::string(message);
}

std::string database_error_text(sqlite3* db) {
    return database_error_text(sqlite3_extended_errcode(db), sqlite3_errmsg(db));
}

}  // namespace qs
