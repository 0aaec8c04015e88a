#pragma once
// A result row as the page gets it: an object keyed by column name (or alias), the
// later of two equal names winning; integers and reals as numbers, text as a
// string, a blob as an array of byte values, NULL as null.
#include <sqlite3.h>

#include <vector>

#include "core/json.hpp"

namespace qs {

// The keys of `statement`'s rows; read after the first step, when the names are final.
std::vector<json::string> column_names(sqlite3_stmt* statement);

json::object row_object(sqlite3_stmt* statement, const std::vector<json::string>& names);

}  // namespace qs
