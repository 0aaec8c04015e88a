#include "services/sql/statement_guard.hpp"

#include "services/sql/sqlite_error.hpp"

namespace qs {
namespace {

bool same_name(const char* name, const char* expected) { return name && sqlite3_stricmp(name, expected) == 0; }

int authorize(void* data, int action, const char* arg1, const char* arg2, const char*, const char*) {
    std::string& refusal = *static_cast<std::string*>(data);
    switch (action) {
        case SQLITE_ATTACH:
            // An empty name is a private temporary database, no file: a plain VACUUM
            // rebuilds the database through one.
            if (arg1 && *arg1 == '\0') return SQLITE_OK;
            refusal = "statements reach only the database they were sent to, not `" +
                      std::string(arg1 ? arg1 : "another database") + "`";
            return SQLITE_DENY;
        case SQLITE_DETACH:
            refusal = "statements do not detach databases";
            return SQLITE_DENY;
        case SQLITE_FUNCTION:
            // SQLite names the function in its own refusal.
            if (same_name(arg2, "fts3_tokenizer") || same_name(arg2, "load_extension")) return SQLITE_DENY;
            return SQLITE_OK;
        case SQLITE_PRAGMA:
            if (same_name(arg1, "trusted_schema") && arg2) {
                refusal = "the database's schema stays untrusted";
                return SQLITE_DENY;
            }
            return SQLITE_OK;
        default:
            return SQLITE_OK;
    }
}

Result<void> set_switch(sqlite3* db, int option, int value) {
    int now = -1;
    if (sqlite3_db_config(db, option, value, &now) != SQLITE_OK) return fail(database_error_text(db));
    if (now != value)
        return fail("the database connection cannot switch option " + std::to_string(option) + " to " +
                    std::to_string(value));
    return {};
}

}  // namespace

Result<void> guard_connection(sqlite3* db, std::string& refusal) {
    for (auto [option, value] : {std::pair{SQLITE_DBCONFIG_DEFENSIVE, 1}, std::pair{SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0},
                                 std::pair{SQLITE_DBCONFIG_ENABLE_FTS3_TOKENIZER, 0},
                                 std::pair{SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0}})
        if (auto set = set_switch(db, option, value); !set) return set;
    if (sqlite3_set_authorizer(db, authorize, &refusal) != SQLITE_OK) return fail(database_error_text(db));
    return {};
}

}  // namespace qs
