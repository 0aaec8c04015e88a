#pragma once
// A schema step handed to the SQL service at registration, applied once per
// database in version order and recorded in its history table.
#include <cstdint>
#include <string>
#include <vector>

namespace qs {

enum class MigrationKind { Up };

struct Migration {
    std::int64_t version = 0;
    std::string description;
    std::string sql;  // run as one script
    MigrationKind kind = MigrationKind::Up;
};

using MigrationList = std::vector<Migration>;

}  // namespace qs
