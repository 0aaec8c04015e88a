#pragma once
// The page's statements reach only the database they were sent to. SQLite's own
// switches turn off what no statement of the app needs (extension loading, the FTS3
// tokenizer's pointer argument, writes that would corrupt the schema, a trusted schema);
// an authorizer refuses the rest: ATTACH (and so VACUUM INTO, which attaches its
// target), DETACH, the functions that hand out or take native pointers, and switching
// the schema back to trusted.
#include <sqlite3.h>

#include <string>

#include "core/result.hpp"

namespace qs {

// Sets the switches and the authorizer on `db`. The authorizer writes why it refused a
// statement into `refusal`, which must outlive the connection.
Result<void> guard_connection(sqlite3* db, std::string& refusal);

}  // namespace qs
