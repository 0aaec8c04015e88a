#include "services/sql/run_migrations.hpp"

#include <algorithm>
#include <chrono>
#include <map>
#include <vector>

#include "services/sql/sha384.hpp"
#include "services/sql/sqlite_error.hpp"

namespace qs {
namespace {

constexpr const char* kCreateHistory =
    "CREATE TABLE IF NOT EXISTS _schema_migrations (\n"
    "    version BIGINT PRIMARY KEY,\n"
    "    description TEXT NOT NULL,\n"
    "    installed_on TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,\n"
    "    success BOOLEAN NOT NULL,\n"
    "    checksum BLOB NOT NULL,\n"
    "    execution_time BIGINT NOT NULL\n"
    ")";

std::string while_migrating(const std::string& database_error) {
    return "while executing migrations: " + database_error;
}

class Statement {
public:
    Statement(sqlite3* db, const char* sql) : db_(db) { rc_ = sqlite3_prepare_v2(db, sql, -1, &statement_, nullptr); }
    ~Statement() { sqlite3_finalize(statement_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool ok() const { return rc_ == SQLITE_OK; }
    sqlite3_stmt* get() const { return statement_; }
    // SQLITE_ROW, SQLITE_DONE or an error code.
    int step() { return sqlite3_step(statement_); }
    std::string error() const { return while_migrating(database_error_text(db_)); }

private:
    sqlite3* db_;
    sqlite3_stmt* statement_ = nullptr;
    int rc_;
};

struct Recorded {
    std::int64_t version;
    std::string checksum;
};

Result<std::vector<Recorded>> read_history(sqlite3* db) {
    Statement partial(db, "SELECT version FROM _schema_migrations WHERE success = false ORDER BY version LIMIT 1");
    if (!partial.ok()) return fail(partial.error());
    if (int rc = partial.step(); rc == SQLITE_ROW)
        return fail("migration " + std::to_string(sqlite3_column_int64(partial.get(), 0)) +
                    " is partially applied; fix and remove row from `_schema_migrations` table");
    else if (rc != SQLITE_DONE)
        return fail(partial.error());

    Statement all(db, "SELECT version, checksum FROM _schema_migrations ORDER BY version");
    if (!all.ok()) return fail(all.error());
    std::vector<Recorded> recorded;
    int rc;
    while ((rc = all.step()) == SQLITE_ROW) {
        auto* bytes = static_cast<const char*>(sqlite3_column_blob(all.get(), 1));
        recorded.push_back({sqlite3_column_int64(all.get(), 0),
                            std::string(bytes ? bytes : "", static_cast<std::size_t>(sqlite3_column_bytes(all.get(), 1)))});
    }
    if (rc != SQLITE_DONE) return fail(all.error());
    return recorded;
}

// Runs the step and its history row in one transaction; answers the nanoseconds
// from just after the transaction began until its commit.
Result<std::int64_t> apply(Connection& connection, const Migration& migration, const Sha384& checksum) {
    sqlite3* db = connection.handle();
    if (auto begun = connection.exec("BEGIN"); !begun) return fail(while_migrating(begun.error()));
    const auto started = std::chrono::steady_clock::now();
    auto roll_back = [&](std::string error) -> Result<std::int64_t> {
        // The failed statement may have ended the transaction already; then this fails harmlessly.
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        return fail(while_migrating(error));
    };
    if (auto ran = connection.exec(migration.sql); !ran) return roll_back(ran.error());

    Statement record(db,
                     "INSERT INTO _schema_migrations (version, description, success, checksum, execution_time) "
                     "VALUES (?1, ?2, TRUE, ?3, -1)");
    if (!record.ok()) return roll_back(database_error_text(db));
    sqlite3_bind_int64(record.get(), 1, migration.version);
    sqlite3_bind_text64(record.get(), 2, migration.description.data(), migration.description.size(),
                        SQLITE_STATIC, SQLITE_UTF8);
    sqlite3_bind_blob(record.get(), 3, checksum.data(), static_cast<int>(checksum.size()), SQLITE_STATIC);
    if (record.step() != SQLITE_DONE) return roll_back(database_error_text(db));

    if (auto committed = connection.exec("COMMIT"); !committed) return roll_back(committed.error());
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started).count();
}

}  // namespace

Result<void> run_migrations(Connection& connection, const MigrationList& migrations) {
    sqlite3* db = connection.handle();
    if (auto created = connection.exec(kCreateHistory); !created) return fail(while_migrating(created.error()));

    auto history = read_history(db);
    if (!history) return fail(history.error());
    for (const auto& row : *history) {
        bool known = std::any_of(migrations.begin(), migrations.end(),
                                 [&](const Migration& m) { return m.version == row.version; });
        if (!known)
            return fail("migration " + std::to_string(row.version) +
                        " was previously applied but is missing in the resolved migrations");
    }

    std::map<std::int64_t, const std::string*> applied;
    for (const auto& row : *history) applied[row.version] = &row.checksum;
    for (const Migration& migration : migrations) {
        const Sha384 checksum = sha384(migration.sql);
        if (auto found = applied.find(migration.version); found != applied.end()) {
            const std::string& recorded = *found->second;
            if (!std::equal(recorded.begin(), recorded.end(), checksum.begin(), checksum.end(),
                            [](char a, unsigned char b) { return static_cast<unsigned char>(a) == b; }))
                return fail("migration " + std::to_string(migration.version) +
                            " was previously applied but has been modified");
            continue;
        }
        auto elapsed = apply(connection, migration, checksum);
        if (!elapsed) return fail(elapsed.error());

        Statement timing(db, "UPDATE _schema_migrations SET execution_time = ?1 WHERE version = ?2");
        if (!timing.ok()) return fail(timing.error());
        sqlite3_bind_int64(timing.get(), 1, *elapsed);
        sqlite3_bind_int64(timing.get(), 2, migration.version);
        if (timing.step() != SQLITE_DONE) return fail(timing.error());
    }
    return {};
}

}  // namespace qs
