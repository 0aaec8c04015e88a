#pragma once
// Indexes of the page's database. Not part of the migrations: they change no answer,
// only how fast the upload rows are found by path, so the schema history stays as
// every earlier build recorded it.
#include <string>

namespace qs {

// A script of CREATE INDEX IF NOT EXISTS statements, safe to run at every load.
std::string build_indexes();

}  // namespace qs
