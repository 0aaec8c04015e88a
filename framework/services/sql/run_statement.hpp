#pragma once
// Runs one statement of the page on a connection, in autocommit: binds its values,
// steps it to the end and answers its counts and, when asked, its rows.
#include <cstdint>
#include <mutex>
#include <string>

#include "core/json.hpp"
#include "core/result.hpp"
#include "services/sql/connection.hpp"

namespace qs {

struct StatementOutcome {
    std::int64_t rows_affected = 0;
    std::int64_t last_insert_id = 0;  // of the connection, as SQLite keeps it
    json::array rows;                 // row objects, in the statement's order
};

enum class Rows { Collect, Skip };

// A query holding more than one statement runs them in order with the same values;
// the counts add up and the rows follow each other. Statements that write hold
// `write_lock` (when given) while they step: writers of one pool take turns here
// instead of sleeping in SQLite's busy handler.
Result<StatementOutcome> run_statement(Connection& connection, const std::string& query,
                                       const json::array& values, Rows rows, std::mutex* write_lock);

}  // namespace qs
