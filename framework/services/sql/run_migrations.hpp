#pragma once
// Brings a database up to a migration list, recording each step in the history
// table `_schema_migrations` (version, description, installed_on, success,
// checksum = SHA-384 of the text, execution_time in nanoseconds).
#include "core/result.hpp"
#include "services/sql/connection.hpp"
#include "services/sql/migration.hpp"

namespace qs {

// Refuses a history with a partly applied step, a step the list lacks, or a step
// whose text changed, in that order; then applies each missing step in a
// transaction of its own with its history row. A failing step leaves nothing of
// itself behind; the steps before it stay applied.
Result<void> run_migrations(Connection& connection, const MigrationList& migrations);

}  // namespace qs
