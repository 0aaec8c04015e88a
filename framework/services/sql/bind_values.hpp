#pragma once
// How the page's values reach a statement: `$n` takes the n-th value wherever it
// stands and however often it occurs, a number past the end binds NULL; null binds
// NULL, a string binds TEXT, and every other value binds TEXT holding its JSON text
// (so numbers rely on the columns' type affinity).
#include <sqlite3.h>

#include <deque>
#include <string>
#include <vector>

#include "core/json.hpp"

namespace qs {

// For each parameter of `statement`, in order, the number of the value it takes:
// "$3", "?3", ":3" and "@3" the third, a bare "?" its own position, 0 for a name that
// is not a number.
std::vector<std::size_t> value_numbers(sqlite3_stmt* statement);

// Binds every parameter of `statement` to the value `numbers` names for it. Texts made
// here are kept in `made` until the statement has run; the page's own strings are bound in place.
void bind_values(sqlite3_stmt* statement, const std::vector<std::size_t>& numbers, const json::array& values,
                 std::deque<std::string>& made);

// The JSON text of a value as the page wrote it (numbers as JavaScript prints them).
std::string json_text(const json::value& value);

}  // namespace qs
