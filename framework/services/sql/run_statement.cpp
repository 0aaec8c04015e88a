#include "services/sql/run_statement.hpp"

#include <cctype>
#include <deque>

#include "services/sql/bind_values.hpp"
#include "services/sql/row_object.hpp"
#include "services/sql/sqlite_error.hpp"

namespace qs {
namespace {

bool only_blanks(const char* from, const char* to) {
    for (; from < to; ++from)
        if (!std::isspace(static_cast<unsigned char>(*from))) return false;
    return true;
}

// Ends one statement's run however it ends: a kept statement is reset (so it holds no
// read snapshot that would stall checkpoints) and unbound (its values die with the
// call); one made for a single run is finalized.
class StatementRun {
public:
    StatementRun(sqlite3_stmt* statement, bool kept) : statement_(statement), kept_(kept) {}
    ~StatementRun() {
        if (kept_) {
            sqlite3_reset(statement_);
            sqlite3_clear_bindings(statement_);
        } else {
            sqlite3_finalize(statement_);
        }
    }
    StatementRun(const StatementRun&) = delete;
    StatementRun& operator=(const StatementRun&) = delete;

private:
    sqlite3_stmt* statement_;
    bool kept_;
};

}  // namespace

Result<StatementOutcome> run_statement(Connection& connection, const std::string& query,
                                       const json::array& values, Rows rows, std::mutex* write_lock) {
    sqlite3* db = connection.handle();
    StatementOutcome outcome;
    const char* next = query.data();
    const char* end = next + query.size();
    bool first = true;
    while (next < end) {
        const Connection::KeptStatement* kept_statement = first ? connection.cached(query) : nullptr;
        sqlite3_stmt* statement = kept_statement ? kept_statement->statement : nullptr;
        bool kept = statement != nullptr;
        const char* tail = end;
        if (!statement) {
            unsigned flags = first ? SQLITE_PREPARE_PERSISTENT : 0;
            if (sqlite3_prepare_v3(db, next, static_cast<int>(end - next), flags, &statement, &tail) != SQLITE_OK)
                return fail(connection.error_text());
            if (!statement) break;  // nothing but blanks or comments left
            // Only a query that is one statement is kept: the page sends the same few again and again.
            if (first && only_blanks(tail, end)) {
                kept_statement = &connection.keep(query, statement);
                kept = true;
            }
        }
        first = false;
        next = tail;
        StatementRun run(statement, kept);

        std::deque<std::string> made;
        std::vector<std::size_t> own_numbers;
        const auto& numbers = kept_statement ? kept_statement->value_numbers : (own_numbers = value_numbers(statement));
        bind_values(statement, numbers, values, made);
        std::unique_lock<std::mutex> writing;
        if (write_lock && !sqlite3_stmt_readonly(statement)) writing = std::unique_lock(*write_lock);
        const auto changes_before = sqlite3_total_changes64(db);
        std::vector<json::string> names;
        bool named = false;
        int rc;
        while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
            if (rows == Rows::Skip) continue;
            if (!named) {
                names = column_names(statement);
                named = true;
            }
            outcome.rows.emplace_back(row_object(statement, names));
        }
        if (rc != SQLITE_DONE) return fail(connection.error_text());
        // sqlite3_changes keeps the count of the last INSERT, UPDATE or DELETE, also
        // after a statement of another kind; only a statement that changed rows counts.
        if (sqlite3_total_changes64(db) != changes_before) outcome.rows_affected += sqlite3_changes64(db);
    }
    outcome.last_insert_id = sqlite3_last_insert_rowid(db);
    return outcome;
}

}  // namespace qs
