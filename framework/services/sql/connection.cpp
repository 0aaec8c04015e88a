#include "services/sql/connection.hpp"

#include "services/sql/bind_values.hpp"
#include "services/sql/sqlite_error.hpp"
#include "services/sql/statement_guard.hpp"

namespace qs {
namespace {

// Another process may hold the write lock for a moment (a checkpoint, another
// instance); wait for it rather than failing the statement at once.
constexpr int kBusyTimeoutMs = 5000;

}  // namespace

Result<std::unique_ptr<Connection>> Connection::open(const std::filesystem::path& file) {
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (db) sqlite3_extended_result_codes(db, 1);
    if (rc != SQLITE_OK) {
        std::string text = db ? database_error_text(db) : database_error_text(rc, sqlite3_errstr(rc));
        sqlite3_close_v2(db);
        return fail(std::move(text));
    }
    auto connection = std::make_unique<Connection>(db);
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    if (auto guarded = guard_connection(db, connection->refusal_); !guarded) return fail(guarded.error());
    if (auto on = connection->exec("PRAGMA foreign_keys = ON"); !on) return fail(on.error());
    return connection;
}

Connection::~Connection() {
    for (auto& [sql, kept] : kept_) sqlite3_finalize(kept.kept.statement);
    sqlite3_close_v2(db_);
}

Result<void> Connection::exec(const std::string& script) {
    if (sqlite3_exec(db_, script.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
        return fail(error_text());
    return {};
}

std::string Connection::error_text() const {
    // SQLite's own text for a refusal is only "not authorized" (or "authorization denied").
    if (sqlite3_errcode(db_) == SQLITE_AUTH && !refusal_.empty())
        return database_error_text(sqlite3_extended_errcode(db_), "not authorized: " + refusal_);
    return database_error_text(db_);
}

const Connection::KeptStatement* Connection::cached(const std::string& sql) {
    auto found = kept_.find(sql);
    if (found == kept_.end()) return nullptr;
    ages_.splice(ages_.begin(), ages_, found->second.age);
    return &found->second.kept;
}

const Connection::KeptStatement& Connection::keep(const std::string& sql, sqlite3_stmt* statement) {
    if (kept_.size() >= kKeptStatements) {
        auto oldest = kept_.find(ages_.back());
        sqlite3_finalize(oldest->second.kept.statement);
        kept_.erase(oldest);
        ages_.pop_back();
    }
    ages_.push_front(sql);
    return kept_.emplace(sql, Kept{{statement, value_numbers(statement)}, ages_.begin()}).first->second.kept;
}

}  // namespace qs
