#pragma once
// The database schema: five steps, registered with the SQL service for the page's
// connection string and applied when the page first loads the database.
#include <string_view>

#include "services/sql/migration.hpp"

namespace qs {

inline constexpr std::string_view kDatabaseUrl = "sqlite:qsdbnew.sqlite";

// Versions 1 to 5, in version order.
MigrationList build_migrations();

}  // namespace qs
