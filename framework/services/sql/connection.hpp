#pragma once
// One SQLite connection of the SQL service, used by one thread at a time. It keeps
// the statements it has prepared, so a statement the page sends again is not
// parsed again.
#include <sqlite3.h>

#include <filesystem>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/result.hpp"

namespace qs {

class Connection {
public:
    // Opens an existing database file read-write with foreign keys enforced and the
    // page's statements confined to it (statement_guard.hpp). The journal mode and the
    // other settings stay as the file and SQLite have them.
    static Result<std::unique_ptr<Connection>> open(const std::filesystem::path& file);

    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Takes ownership of `db`.
    explicit Connection(sqlite3* db) : db_(db) {}

    sqlite3* handle() const { return db_; }

    // Runs a script (statements without values) up to its first failure.
    Result<void> exec(const std::string& script);

    // The text of the connection's last error; a refused statement says why.
    std::string error_text() const;

    // A prepared statement with, for each of its parameters, the number of the value it
    // takes. The numbers are read once: SQLite finds a parameter's name by a walk over all
    // of them, which for a statement of thousands of parameters costs more than its run.
    struct KeptStatement {
        sqlite3_stmt* statement;
        std::vector<std::size_t> value_numbers;
    };

    // The kept statement for `sql`, or null when it has not been kept.
    const KeptStatement* cached(const std::string& sql);
    // Keeps `statement` (prepared from `sql`); forgets the least recently used one when full.
    const KeptStatement& keep(const std::string& sql, sqlite3_stmt* statement);

private:
    struct Kept {
        KeptStatement kept;
        std::list<std::string>::iterator age;
    };
    static constexpr std::size_t kKeptStatements = 128;

    sqlite3* db_;
    std::string refusal_;  // why the authorizer last refused a statement
    std::unordered_map<std::string, Kept> kept_;
    std::list<std::string> ages_;  // most recently used first
};

}  // namespace qs
