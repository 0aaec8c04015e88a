/*
 * Drives SqlService end to end through its command interface, each test in a fresh temporary data
 * home. Commands go in through `send`, whose reply callback parses the JSON answer into an Answer
 * and records the thread that answered; the other helpers block on its future. A test builds a
 * service with `start`, which hands it a migration list for the page's database and runs setup,
 * then loads that database before any statement. The fixture's `direct` opens its own SQLite
 * connection on the database file, so a test can prepare a file as an earlier run left it and
 * check afterwards what a load or statement wrote.
 */
#include "services/sql/sql_service.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <future>
#include <set>
#include <thread>

#include "app/context.hpp"
#include "host/config.hpp"
#include "host/indexes.hpp"
#include "host/migrations.hpp"

namespace qs {
namespace {

namespace fs = std::filesystem;

// The connection string the helpers send when no other is given; the tests assume it resolves to
// `file_`, since `direct` reads that file to check what the service wrote.
const std::string kDb(kDatabaseUrl);

// One reply as a test sees it: `ok` tells whether the reply held `ok` or `err`, `value` is that
// member, and `thread` is the thread that ran the reply callback, which the ordering test compares
// with its own.
struct Answer {
    bool ok = false;
    json::value value;
    std::thread::id thread;

    // Rejections carry a string under `err`; on a successful answer this returns a placeholder
    // instead of reading a value that may not be a string.
    std::string error() const { return ok ? "(no error)" : std::string(value.as_string()); }
};

// One command, answered asynchronously; the future holds the answer and the thread that gave it.
std::future<Answer> send(SqlService& service, const std::string& command, json::object args) {
    // The promise is shared so the reply callback, which may run later on another thread, still
    // holds it after `send` has returned.
    auto answer = std::make_shared<std::promise<Answer>>();
    auto future = answer->get_future();
    ReplyHandle reply(1, [answer](std::string message) {
        // An answer without `ok` is taken as a rejection, and its `err` member becomes the value.
        json::object parsed = json::parse(message).as_object();
        bool ok = parsed.contains("ok");
        answer->set_value({ok, ok ? parsed["ok"] : parsed["err"], std::this_thread::get_id()});
    });
    // The command name picks the handler registered in SqlService's constructor; unknown names are
    // left to Service::handle.
    service.handle(command, CommandCall{"plugin:sql|" + command, std::move(args), reply});
    return future;
}

Answer call(SqlService& service, const std::string& command, json::object args) {
    // Blocks until the reply arrives, so every helper built on this runs one command at a time.
    return send(service, command, std::move(args)).get();
}

Answer load(SqlService& service) { return call(service, "load", {{"db", kDb}}); }

// Returns the collected rows; a refused statement records a non-fatal failure, so the test goes on
// and compares whatever value came back.
json::value select(SqlService& service, const std::string& query, json::array values = {}) {
    Answer answer = call(service, "select", {{"db", kDb}, {"query", query}, {"values", std::move(values)}});
    EXPECT_TRUE(answer.ok) << query << ": " << answer.error();
    return answer.value;
}

// Returned unchecked so callers can test refusals; on success the value is the pair
// [rows_affected, last_insert_id] that `run` resolves with.
Answer execute(SqlService& service, const std::string& query, json::array values = {}) {
    return call(service, "execute", {{"db", kDb}, {"query", query}, {"values", std::move(values)}});
}

// Keeps the first `count` migrations of the program's list, giving a service that knows an earlier
// schema; for example 3 stops before migrations 4 and 5. A count above the list's size would pad
// it with default migrations.
MigrationList first_migrations(std::size_t count) {
    MigrationList all = build_migrations();
    all.resize(count);
    return all;
}

class SqlServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp rewrites the trailing XXXXXX in place, so the pattern must be a writable array,
        // not a string literal.
        char pattern[] = "/tmp/qs-sql-XXXXXX";
        data_home_ = mkdtemp(pattern);
        // Set before the AppContext is made, so the context is built against this test's folder.
        setenv("XDG_DATA_HOME", data_home_.c_str(), 1);
        context_ = std::make_unique<AppContext>(app_config(), std::vector<std::string>{});
        // Where the page's database is expected; `direct` and the stat checks open this path
        // without going through the service.
        file_ = context_->app_data_dir() / "qsdbnew.sqlite";
    }
    void TearDown() override {
        // The context is released before its folder is removed, and the variable is unset so later
        // tests do not inherit it.
        context_.reset();
        fs::remove_all(data_home_);
        unsetenv("XDG_DATA_HOME");
    }

    // A service as one process of the program has it, holding `migrations` for the page's database.
    std::unique_ptr<SqlService> start(MigrationList migrations = build_migrations(), std::string indexes = {}) {
        // Setup runs as in the program, so the page's database files are claimed before any load;
        // a failing setup records a non-fatal failure.
        auto service = std::make_unique<SqlService>(kDb, std::move(migrations), std::move(indexes));
        EXPECT_TRUE(service->setup(*context_));
        return service;
    }

    // Runs `sql` on the file through a connection of the test's own (foreign keys off).
    std::vector<std::string> direct(const std::string& sql) const {
        // Each call opens and closes its own connection and so sees only what the service has
        // committed; cells come back flattened row after row, with SQL NULL as the text NULL.
        sqlite3* db = nullptr;
        sqlite3_open(file_.c_str(), &db);
        std::vector<std::string> cells;
        char* error = nullptr;
        sqlite3_exec(
            db, sql.c_str(),
            [](void* out, int columns, char** values, char**) {
                for (int i = 0; i < columns; ++i)
                    static_cast<std::vector<std::string>*>(out)->push_back(values[i] ? values[i] : "NULL");
                return 0;
            },
            &cells, &error);
        // The message streams `error` only when the check fails, when it holds SQLite's text;
        // sqlite3_free also accepts the null that success leaves.
        EXPECT_EQ(error, nullptr) << sql << ": " << error;
        sqlite3_free(error);
        sqlite3_close(db);
        return cells;
    }
    std::vector<std::string> tables() const {
        return direct("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name");
    }
    std::vector<std::string> history() const {
        // Versions recorded in the migration table, as text, in ascending order.
        return direct("SELECT version FROM _schema_migrations ORDER BY version");
    }
    std::vector<std::string> indexes() const {
        // Rows with a null `sql` are indexes SQLite makes itself for PRIMARY KEY and UNIQUE
        // constraints; leaving them out keeps only indexes created by statements.
        return direct("SELECT name FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL ORDER BY name");
    }
    std::vector<std::string> upload_columns() const { return direct("SELECT name FROM pragma_table_info('uploads')"); }

    fs::path data_home_;
    std::unique_ptr<AppContext> context_;
    fs::path file_;
};

// Loads a fresh file and checks the whole result: the answer is the connection string, the file is
// in WAL mode, five migrations are recorded with their checksums, the tables and uploads columns
// are final, and the file modes are owner-only.
TEST_F(SqlServiceTest, FirstLoadCreatesAnOwnerOnlyWalDatabaseAtVersionFive) {
    auto service = start();
    // Setup claims the files but creates nothing; the file appears only at the first load.
    EXPECT_FALSE(fs::exists(file_)) << "nothing is opened before the page loads";

    Answer loaded = load(*service);
    ASSERT_TRUE(loaded.ok) << loaded.error();
    EXPECT_EQ(loaded.value, json::value(kDb));
    EXPECT_EQ(direct("PRAGMA journal_mode"), std::vector<std::string>{"wal"});

    // `checksum` is the hex of the stored SHA-384 digest, 96 hex digits for 48 bytes, and `timed`
    // is 1 when execution_time is not negative; a change to any listed migration text changes its
    // expected digest here.
    EXPECT_EQ(select(*service,
                     "SELECT version, description, success, lower(hex(checksum)) AS checksum, "
                     "execution_time >= 0 AS timed FROM _schema_migrations ORDER BY version"),
              json::parse(R"([
        {"version":1,"description":"init_db","success":1,"timed":1,"checksum":"37183bd9ea736d2e0533558f64a61ed0eed057a365cbc31272557612a1c66069112e581b8d7f412f0257a5c1355ee20c"},
        {"version":2,"description":"update_uploads","success":1,"timed":1,"checksum":"38f80336a1805f76e38e5e0a400328885ed65045b2789150684b9eb3df2762d96d15d5f1129042b388924cdb49cec136"},
        {"version":3,"description":"update_uploads","success":1,"timed":1,"checksum":"a719e8a3fba09583236d68185be3d14ac7c48f4b65816bbaa39819eeadab0f8affa61abdaa47a8c1870c760be22ec6ad"},
        {"version":4,"description":"update_uploads","success":1,"timed":1,"checksum":"c170acca8a5733a9f4f76efa52f5247ac0470ec8f89a0e54c504a7d9fce7e4490f48d8aaed28d747a1ae3a834c1b0f12"},
        {"version":5,"description":"update_uploads","success":1,"timed":1,"checksum":"7e27e3ea0e86e78c6237871c3469de3cbe7721afae273e730525e43658da993a09ba8a46136ac865c4bdcafa14c3e6a1"}
    ])"));
    EXPECT_EQ(direct("SELECT name FROM pragma_table_info('_schema_migrations')"),
              (std::vector<std::string>{"version", "description", "installed_on", "success", "checksum",
                                        "execution_time"}));
    EXPECT_EQ(upload_columns(),
              (std::vector<std::string>{"id", "sync_id", "user", "filename", "local_path", "remote_base", "folder_id",
                                        "remote_folder", "type", "action", "checksum", "status", "created_at",
                                        "updated_at", "retry_count", "fail_reason", "remote_file_id"}));
    EXPECT_EQ(tables(), (std::vector<std::string>{"_schema_migrations", "sync", "sync_info", "uploads"}));

    // The -wal and -shm files exist because the service's connections are still open; all three
    // files must be readable and writable by the owner only.
    for (const char* suffix : {"", "-wal", "-shm"}) {
        struct stat info {};
        ASSERT_EQ(::stat((file_.string() + suffix).c_str(), &info), 0) << suffix;
        EXPECT_EQ(info.st_mode & 0777, 0600u) << "qsdbnew.sqlite" << suffix;
    }
}

// Index scripts run at every load without entering the history: a file made without them gains
// them, a repeat run adds nothing, and a service that knows only the migrations still opens the
// file.
TEST_F(SqlServiceTest, IndexesStayOutOfTheHistoryAndEveryBuildOpensTheFile) {
    const std::vector<std::string> made{"uploads_local_path", "uploads_open_changes", "uploads_remote_base",
                                         "uploads_user_status"};
    const std::vector<std::string> versions{"1", "2", "3", "4", "5"};
    {
        // A file written by a build without the indexes gets them at its next load.
        auto earlier = start();
        ASSERT_TRUE(load(*earlier).ok);
        ASSERT_TRUE(execute(*earlier, "INSERT INTO sync_info (title) VALUES ('kept')").ok);
        // Closes the connections before the next service opens the same file.
        earlier->on_exit();
    }
    // The migrations alone leave no index made by a statement.
    EXPECT_EQ(indexes(), std::vector<std::string>{});
    // Two runs show the script can run again over indexes it already made, and that the history
    // stays at versions 1 to 5 each time.
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        auto service = start(build_migrations(), build_indexes());
        Answer loaded = load(*service);
        ASSERT_TRUE(loaded.ok) << loaded.error();
        EXPECT_EQ(indexes(), made);
        EXPECT_EQ(history(), versions);
        service->on_exit();
    }
    // A build that knows only the migrations opens the file as it is.
    auto earlier = start();
    Answer loaded = load(*earlier);
    ASSERT_TRUE(loaded.ok) << loaded.error();
    EXPECT_EQ(history(), versions);
    EXPECT_EQ(direct("SELECT title FROM sync_info"), std::vector<std::string>{"kept"});
}

// A file written by a service knowing three migrations, with a row in each table, is loaded with
// the full list; migrations 4 and 5 must run over the data and keep it.
TEST_F(SqlServiceTest, LoadMigratesAVersionThreeFileKeepingItsRows) {
    {
        auto earlier = start(first_migrations(3));
        ASSERT_TRUE(load(*earlier).ok);
        for (const char* insert : {
                 "INSERT INTO sync_info (title, description, user, status) VALUES ('Docs', 'd', 'ann', 'active')",
                 "INSERT INTO sync (local_path, folder_id, remote_path, info_id, user) VALUES ('/home/ann', 7, '/b', 1, "
                 "'ann')",
                 "INSERT INTO uploads (sync_id, user, filename, local_path, remote_base, folder_id, remote_folder, "
                 "type, action, checksum, status, retry_count, fail_reason) VALUES (1, 'ann', 'a.txt', '/home/ann/a.txt', "
                 "'/b/a.txt', 7, '/b', 'file', 'move', 'x-1', 'failed', 2, 'timeout')",
             })
            ASSERT_TRUE(execute(*earlier, insert).ok) << insert;
        earlier->on_exit();
    }
    std::vector<std::string> before = direct("SELECT * FROM uploads");
    // 16 columns before the full list runs; the final table has 17, so the same row must come back
    // with one more value, 0 in the added last column.
    ASSERT_EQ(before.size(), 16u);

    auto service = start();
    ASSERT_TRUE(load(*service).ok);
    std::vector<std::string> expected = before;
    expected.push_back("0");
    EXPECT_EQ(direct("SELECT * FROM uploads"), expected);
    EXPECT_EQ(history(), (std::vector<std::string>{"1", "2", "3", "4", "5"}));
    // The insert leaves most columns out, so it passes only if the migrated table gives them
    // defaults and accepts the action `update`.
    Answer update = execute(*service, "INSERT INTO uploads (sync_id, filename, action) VALUES (1, 'b.txt', 'update')");
    EXPECT_TRUE(update.ok) << update.error();
}

// Each case writes a file as some earlier run (or something else) left it, then loads it with
// the program's list: the load is refused with the given text and the file keeps what is listed.
TEST_F(SqlServiceTest, LoadRefusesHistoriesItCannotTrust) {
    // The history table's layout, matching the columns the first test checks, so a case can fake a
    // history without running any migration.
    const std::string create_history =
        "CREATE TABLE _schema_migrations (version BIGINT PRIMARY KEY, description TEXT NOT NULL, installed_on "
        "TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP, success BOOLEAN NOT NULL, checksum BLOB NOT NULL, "
        "execution_time BIGINT NOT NULL);";
    // `prepare` leaves the file in some state; the rest is what the load must answer and what the
    // file must still hold after the refusal: its tables, its recorded versions, and the count of
    // uploads columns, 0 where that table does not exist.
    struct Case {
        const char* name;
        std::function<void()> prepare;
        std::string error;
        std::vector<std::string> tables_after;
        std::vector<std::string> history_after;
        std::size_t upload_columns_after;
    };
    const std::vector<std::string> all_tables{"_schema_migrations", "sync", "sync_info", "uploads"};
    const Case cases[] = {
        {"migration 1 recorded over a text one blank longer",
         [&] {
             MigrationList changed = first_migrations(1);
             // The earlier run records migration 1 with one blank added after `TABLE`; the
             // program's own text then hashes differently, though both run the same SQL.
             changed[0].sql.insert(changed[0].sql.find("TABLE") + 5, " ");
             auto earlier = start(changed);
             ASSERT_TRUE(load(*earlier).ok);
         },
         "migration 1 was previously applied but has been modified", all_tables, {"1"}, 14},
        {"a recorded version 6",
         [&] { direct(create_history + "INSERT INTO _schema_migrations VALUES (6, 'later', 0, TRUE, x'00', 5)"); },
         "migration 6 was previously applied but is missing in the resolved migrations", {"_schema_migrations"}, {"6"},
         0},
        {"sync_info already there without a history",
         [&] { direct("CREATE TABLE sync_info (id INTEGER PRIMARY KEY)"); },
         "while executing migrations: error returned from database: (code: 1) table sync_info already exists",
         {"_schema_migrations", "sync_info"}, {}, 0},
        {"partly applied rows are found first, the lowest is named",
         [&] {
             // Rows with success FALSE are looked for first, and of 2 and 3 the lowest, 2, is
             // named, though version 9 is unknown as well.
             direct(create_history +
                    "INSERT INTO _schema_migrations VALUES (3, 'u', 0, FALSE, x'00', -1), (2, 'u', 0, FALSE, x'00', -1),"
                    "(9, 'u', 0, TRUE, x'00', 1)");
         },
         "migration 2 is partially applied; fix and remove row from `_schema_migrations` table",
         {"_schema_migrations"}, {"2", "3", "9"}, 0},
        {"a missing version is found before a modified one",
         [&] {
             // Version 1 is recorded with a wrong checksum and 9 is unknown; the load names 9, so
             // a missing migration is reported before a modified one.
             direct(create_history +
                    "INSERT INTO _schema_migrations VALUES (1, 'init_db', 0, TRUE, x'00', 1), (9, 'u', 0, TRUE, x'00', 1)");
         },
         "migration 9 was previously applied but is missing in the resolved migrations", {"_schema_migrations"},
         {"1", "9"}, 0},
        {"a failing statement undoes only its own migration",
         [&] {
             // Applies 1 and 2, then `direct` adds an uploads row whose sync does not exist.
             // Migration 3 applies and stays recorded, 4 fails on that row and is undone, leaving
             // 16 uploads columns.
             auto earlier = start(first_migrations(2));
             ASSERT_TRUE(load(*earlier).ok);
             earlier->on_exit();
             // A row whose backup folder is gone (written without foreign keys): the copy in 4 refuses it.
             direct("INSERT INTO uploads (sync_id, filename) VALUES (42, 'orphan')");
         },
         "while executing migrations: error returned from database: (code: 787) FOREIGN KEY constraint failed",
         all_tables, {"1", "2", "3"}, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty application folder, so nothing from the previous case
        // remains.
        fs::remove_all(context_->app_data_dir());
        fs::create_directories(context_->app_data_dir());
        c.prepare();
        auto service = start();
        Answer loaded = load(*service);
        EXPECT_FALSE(loaded.ok);
        EXPECT_EQ(loaded.error(), c.error);
        EXPECT_EQ(tables(), c.tables_after);
        EXPECT_EQ(history(), c.history_after);
        EXPECT_EQ(upload_columns().size(), c.upload_columns_after);
        // After a refused load, `open` has dropped any pool for the name, so even `SELECT 1` is
        // rejected as not loaded.
        Answer after = execute(*service, "SELECT 1");
        EXPECT_EQ(after.error(), "database " + kDb + " not loaded") << "a failed load leaves no database";
    }
}

// The list is kept after a failed run and handed back, then taken for good by a successful one, so
// later loads of the same name skip the history checks.
TEST_F(SqlServiceTest, MigrationsRunOnceAProcessUnlessTheyFailed) {
    auto service = start();
    // A table the first migration creates makes that migration fail, so the load is refused.
    direct("CREATE TABLE sync_info (id INTEGER PRIMARY KEY)");
    ASSERT_FALSE(load(*service).ok);

    // Refused once, the list stays with the service: the page's next load must not open the
    // database as if it had been migrated.
    direct("DROP TABLE sync_info");
    Answer retried = load(*service);
    ASSERT_TRUE(retried.ok) << retried.error();
    EXPECT_EQ(history(), (std::vector<std::string>{"1", "2", "3", "4", "5"}));

    // Now the list is spent: a history the list would refuse no longer matters in this process.
    direct("INSERT INTO _schema_migrations VALUES (6, 'later', 0, TRUE, x'00', 5)");
    // A recorded version 6 would be refused by the list, yet the load succeeds: the list was taken
    // by the successful run, so no check runs now.
    Answer again = load(*service);
    EXPECT_TRUE(again.ok) << again.error();
    EXPECT_EQ(again.value, json::value(kDb));

    // Another connection string runs no migrations.
    Answer other = call(*service, "load", {{"db", "sqlite:other.sqlite"}});
    // Only the exact connection string given at construction carries migrations, so this file
    // opens with no tables.
    ASSERT_TRUE(other.ok) << other.error();
    Answer other_tables = call(*service, "select", {{"db", "sqlite:other.sqlite"}, {"query", "SELECT name FROM sqlite_master"}});
    // A select over a database without tables resolves to an empty list.
    EXPECT_EQ(other_tables.value, json::array());
}

// Names resolve inside the application folder: leaving it through `..`, an absolute path, or a
// name without a file part is refused with the reason, and every folder the load makes is
// owner-only.
TEST_F(SqlServiceTest, DatabaseNamesStayInsideTheApplicationFolder) {
    auto service = start();
    const fs::path outside = data_home_ / "outside";
    struct Case {
        std::string db;
        std::string why;
    };
    const Case refused[] = {
        {"sqlite:../outside/x.sqlite", "must not leave the application folder"},
        {"sqlite:sub/../../outside/x.sqlite", "must not leave the application folder"},
        {"sqlite:" + (outside / "x.sqlite").string(), "must be relative to the application folder"},
        {"sqlite:sub/", "does not name a file"},
    };
    for (const Case& c : refused) {
        Answer loaded = call(*service, "load", {{"db", c.db}});
        EXPECT_FALSE(loaded.ok) << c.db;
        EXPECT_EQ(loaded.error(), "database `" + c.db + "` " + c.why);
    }
    // The refusals came before any file or folder was made.
    EXPECT_FALSE(fs::exists(outside)) << "nothing is created outside the application folder";

    // `./` and a subfolder that does not exist yet are accepted: the load makes `sub` and the file
    // inside it.
    Answer inside = call(*service, "load", {{"db", "sqlite:sub/./inner.sqlite"}});
    EXPECT_TRUE(inside.ok) << inside.error();
    EXPECT_TRUE(fs::exists(context_->app_data_dir() / "sub/inner.sqlite"));
    for (const fs::path& folder : {context_->app_data_dir(), context_->app_data_dir() / "sub"}) {
        struct stat info {};
        ASSERT_EQ(::stat(folder.c_str(), &info), 0) << folder;
        EXPECT_EQ(info.st_mode & 0777, 0700u) << folder << " is not owner-only";
    }
}

// Each case leaves at the database's name what an earlier start, ended half-way
// through making the database, or a person tidying up, could leave there. None of
// it is taken for a made database: the load makes one in full, in WAL mode, and
// migrates it from the start.
TEST_F(SqlServiceTest, AHalfMadeDatabaseIsMadeAfreshInFull) {
    // A first write of a new file cut short: the file holds pages, its journal says
    // the file was empty before.
    auto interrupted_first_write = [&] {
        // Built in a scratch database: a cache of only 2 pages makes SQLite write pages of the
        // open transaction to the file while its rollback journal records the file as it was
        // before, empty.
        const fs::path scratch = data_home_ / "scratch.sqlite";
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(scratch.c_str(), &db), SQLITE_OK);
        ASSERT_EQ(
            sqlite3_exec(db,
                         "PRAGMA cache_size = 2; BEGIN; CREATE TABLE t (x);"
                         "WITH RECURSIVE n(v) AS (SELECT 1 UNION ALL SELECT v + 1 FROM n WHERE v < 500) "
                         "INSERT INTO t SELECT randomblob(200) FROM n",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
        // The file must already hold pages, or this case would be no different from an empty file.
        ASSERT_GT(fs::file_size(scratch), 0u);
        // Copied while the transaction is still open, as the journal is deleted once it commits or
        // rolls back.
        fs::copy_file(scratch, file_);
        fs::copy_file(scratch.string() + "-journal", file_.string() + "-journal");
        sqlite3_close(db);
        fs::remove(scratch);
    };
    // The log of another database beside a name that has none.
    auto orphan_log = [&] {
        // With automatic checkpoints off, the row stays only in `other.sqlite-wal`; copied beside
        // the page's name, it is a log that belongs to no database there.
        const fs::path other = data_home_ / "other.sqlite";
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(other.c_str(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db,
                               "PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0;"
                               "CREATE TABLE stranger (x); INSERT INTO stranger VALUES (1)",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        // Copied before the close, since the last connection to close checkpoints the log and
        // removes it.
        fs::copy_file(other.string() + "-wal", file_.string() + "-wal");
        sqlite3_close(db);
    };
    struct Case {
        const char* name;
        std::function<void()> leave;
    };
    const Case cases[] = {
        {"an empty file", [&] { std::ofstream(file_.string()).flush(); }},
        {"a first write cut short", interrupted_first_write},
        {"a log without its database", orphan_log},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(context_->app_data_dir());
        fs::create_directories(context_->app_data_dir());
        c.leave();
        auto service = start();
        Answer loaded = load(*service);
        ASSERT_TRUE(loaded.ok) << loaded.error();
        // Closing first lets the log be checkpointed and removed, so the folder listing below can
        // expect the database file alone.
        service->on_exit();
        EXPECT_EQ(direct("PRAGMA journal_mode"), std::vector<std::string>{"wal"});
        EXPECT_EQ(tables(), (std::vector<std::string>{"_schema_migrations", "sync", "sync_info", "uploads"}));
        EXPECT_EQ(history(), (std::vector<std::string>{"1", "2", "3", "4", "5"}));
        std::vector<std::string> left;
        for (const auto& entry : fs::directory_iterator(context_->app_data_dir()))
            left.push_back(entry.path().filename().string());
        EXPECT_EQ(left, std::vector<std::string>{"qsdbnew.sqlite"}) << "no temporary file or stray log stays";
    }
}

// Checks the constraints the migrations set up, through the service's own connections, which
// enforce foreign keys, unlike those of `direct`.
TEST_F(SqlServiceTest, ForeignKeysCascadeAndConstraintsRefuse) {
    auto service = start();
    ASSERT_TRUE(load(*service).ok);
    for (const char* insert : {
             "INSERT INTO sync_info (title, user) VALUES ('keep', 'ann')",
             "INSERT INTO sync_info (title, user) VALUES ('drop', 'ann')",
             "INSERT INTO sync (local_path, info_id) VALUES ('/a', 1)",
             "INSERT INTO sync (local_path, info_id) VALUES ('/b', 2)",
             "INSERT INTO sync (local_path, info_id) VALUES ('/c', 2)",
             "INSERT INTO uploads (sync_id, filename) VALUES (1, 'a')",
             "INSERT INTO uploads (sync_id, filename) VALUES (2, 'b')",
             "INSERT INTO uploads (sync_id, filename) VALUES (3, 'c')",
         })
        ASSERT_TRUE(execute(*service, insert).ok) << insert;

    // Deleting sync_info 2 cascades to sync rows 2 and 3 and to uploads b and c; the answer counts
    // only the one row the statement itself deleted.
    Answer deleted = execute(*service, "DELETE FROM sync_info WHERE id = $1", {2});
    ASSERT_TRUE(deleted.ok) << deleted.error();
    EXPECT_EQ(deleted.value.as_array()[0], json::value(1)) << "cascaded rows are not counted";
    EXPECT_EQ(select(*service, "SELECT (SELECT group_concat(id) FROM sync) AS folders, "
                               "(SELECT group_concat(filename) FROM uploads) AS files"),
              json::parse(R"([{"folders":"1","files":"a"}])"));

    struct Case {
        const char* query;
        const char* error_start;
    };
    // Some cases are compared by prefix, as their message goes on to list the allowed values; the
    // duplicate case has two equal rows in one statement, so the second trips the unique key on
    // filename and checksum.
    const Case refused[] = {
        {"INSERT INTO uploads (sync_id, status) VALUES (1, 'done')",
         "error returned from database: (code: 275) CHECK constraint failed: status IN ("},
        {"INSERT INTO uploads (sync_id, type) VALUES (1, 'dir')",
         "error returned from database: (code: 275) CHECK constraint failed: type IN ('file', 'folder')"},
        {"INSERT INTO uploads (sync_id, action) VALUES (1, 'rename')",
         "error returned from database: (code: 275) CHECK constraint failed: action IN ("},
        {"UPDATE sync_info SET status = 'paused'",
         "error returned from database: (code: 275) CHECK constraint failed: status IN ('active', 'inactive')"},
        {"INSERT INTO uploads (sync_id) VALUES (99)",
         "error returned from database: (code: 787) FOREIGN KEY constraint failed"},
        {"INSERT INTO sync (info_id) VALUES (99)",
         "error returned from database: (code: 787) FOREIGN KEY constraint failed"},
        {"INSERT INTO uploads (sync_id, filename, checksum, action, type, remote_base) VALUES (1, 'a', 'c', 'create', "
         "'file', '/r'), (1, 'a', 'c', 'create', 'file', '/r')",
         "error returned from database: (code: 2067) UNIQUE constraint failed: uploads.filename, uploads.checksum"},
        {"SELEC 1", "error returned from database: (code: 1) near \"SELEC\": syntax error"},
    };
    for (const Case& c : refused) {
        Answer answer = execute(*service, c.query);
        EXPECT_FALSE(answer.ok) << c.query;
        EXPECT_TRUE(answer.error().starts_with(c.error_start)) << c.query << "\n  got: " << answer.error();
    }
    // Every refused statement left the table unchanged: only upload `a` remains from before.
    EXPECT_EQ(select(*service, "SELECT count(*) AS n FROM uploads"), json::parse(R"([{"n":1}])"));
}

// 300 inserts are sent without waiting; each answer must come from a thread other than the test's,
// report one affected row and a row id of its own, and every title must arrive.
TEST_F(SqlServiceTest, StatementsRunOnWorkersAndMayFinishInAnyOrder) {
    auto service = start();
    // Before any load the name has no pool, so even `SELECT 1` is refused.
    EXPECT_EQ(execute(*service, "SELECT 1").error(), "database " + kDb + " not loaded");
    ASSERT_TRUE(load(*service).ok);

    constexpr int kInserts = 300;
    std::vector<std::future<Answer>> pending;
    for (int i = 0; i < kInserts; ++i)
        pending.push_back(send(*service, "execute",
                               {{"db", kDb},
                                {"query", "INSERT INTO sync_info (title, user) VALUES ($1, 'ann')"},
                                {"values", json::array{i}}}));
    std::set<std::int64_t> ids;
    for (auto& future : pending) {
        Answer answer = future.get();
        ASSERT_TRUE(answer.ok) << answer.error();
        EXPECT_NE(answer.thread, std::this_thread::get_id());
        EXPECT_EQ(answer.value.as_array()[0], json::value(1));
        // The second value is last_insert_id; 300 distinct ids show that no answer reported
        // another insert's row.
        ids.insert(answer.value.as_array()[1].as_int64());
    }
    EXPECT_EQ(ids.size(), static_cast<std::size_t>(kInserts)) << "each insert reports its own row";
    EXPECT_EQ(select(*service, "SELECT count(DISTINCT title) AS n FROM sync_info"),
              json::parse(R"([{"n":300}])"));
}

// What a page could send to reach past its database: files elsewhere, native code,
// the schema itself. Each is refused with a text saying so; nothing is made or changed
// outside, and the service goes on answering.
TEST_F(SqlServiceTest, StatementsReachOnlyTheDatabaseTheyWereSentTo) {
    // Every statement in the table is refused through both `execute` and `select` with the same
    // text; afterwards the other database holds its row, no copy exists, and plain VACUUM and an
    // fts3 table in temp still run.
    auto service = start();
    ASSERT_TRUE(load(*service).ok);
    ASSERT_TRUE(execute(*service, "INSERT INTO sync_info (title) VALUES ('mine')").ok);
    // Another program's database, outside the application folder.
    const fs::path other = data_home_ / "other.sqlite";
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(other.c_str(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE secret (x); INSERT INTO secret VALUES ('kept')", nullptr, nullptr,
                               nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
    }
    const fs::path copy = data_home_ / "copy.sqlite";
    const std::string attach = "ATTACH DATABASE '" + other.string() + "' AS o";
    const std::string elsewhere = "error returned from database: (code: 23) not authorized: statements reach only "
                                  "the database they were sent to, not `";
    struct Case {
        std::string query;
        std::string error;
    };
    // When the attached name is an expression rather than a literal, the refusal names `another
    // database` instead of a path.
    const Case refused[] = {
        {attach, elsewhere + other.string() + "`"},
        {attach + "; SELECT x FROM o.secret", elsewhere + other.string() + "`"},
        {attach + "; UPDATE o.secret SET x = 'changed'", elsewhere + other.string() + "`"},
        {"VACUUM INTO '" + copy.string() + "'", elsewhere + copy.string() + "`"},
        {"ATTACH DATABASE '" + data_home_.string() + "/' || 'other.sqlite' AS o",
         "error returned from database: (code: 23) not authorized: statements reach only the database they were "
         "sent to, not `another database`"},
        {"DETACH DATABASE temp",
         "error returned from database: (code: 23) not authorized: statements do not detach databases"},
        {"SELECT fts3_tokenizer('simple')",
         "error returned from database: (code: 1) not authorized to use function: fts3_tokenizer"},
        {"SELECT FTS3_TOKENIZER('simple', x'4141414141414141')",
         "error returned from database: (code: 1) not authorized to use function: FTS3_TOKENIZER"},
        {"SELECT load_extension('/usr/lib/x86_64-linux-gnu/libsqlite3.so.0')",
         "error returned from database: (code: 1) not authorized to use function: load_extension"},
        {"PRAGMA writable_schema = ON; UPDATE sqlite_master SET sql = 'CREATE TABLE sync_info (x)' "
         "WHERE name = 'sync_info'",
         "error returned from database: (code: 1) table sqlite_master may not be modified"},
        {"PRAGMA trusted_schema = ON",
         "error returned from database: (code: 23) not authorized: the database's schema stays untrusted"},
    };
    for (const Case& c : refused) {
        // Both commands are tried, as `select` collects rows and `execute` skips them, and each
        // must refuse alike.
        for (Rows rows : {Rows::Skip, Rows::Collect}) {
            SCOPED_TRACE(c.query);
            Answer answer = call(*service, rows == Rows::Skip ? "execute" : "select",
                                 {{"db", kDb}, {"query", c.query}});
            EXPECT_FALSE(answer.ok);
            EXPECT_EQ(answer.error(), c.error);
        }
    }
    // The VACUUM INTO case was refused before its target was written.
    EXPECT_FALSE(fs::exists(copy)) << "no copy of the database is written anywhere";
    {
        // Reads the other database back over a fresh connection: the UPDATE sent through the
        // attachment did not reach it.
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(other.c_str(), &db), SQLITE_OK);
        sqlite3_stmt* read = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT x FROM secret", -1, &read, nullptr), SQLITE_OK);
        ASSERT_EQ(sqlite3_step(read), SQLITE_ROW);
        EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(read, 0)), "kept");
        sqlite3_finalize(read);
        sqlite3_close(db);
    }
    // A private temporary database is no file elsewhere: a plain VACUUM, which rebuilds
    // the database through one, still runs.
    Answer vacuum = execute(*service, "VACUUM");
    EXPECT_TRUE(vacuum.ok) << vacuum.error();
    // The tokenizer kept its own pointer, so using it is safe; the schema is as it was.
    Answer fts = execute(*service, "CREATE VIRTUAL TABLE temp.v USING fts3(tokenize=simple)");
    EXPECT_TRUE(fts.ok) << fts.error();
    // One query checks that the row is still there, that sync_info keeps its 6 columns after the
    // writable_schema attempt, and that trusted_schema is still 0.
    EXPECT_EQ(select(*service, "SELECT title, (SELECT count(*) FROM pragma_table_info('sync_info')) AS columns, "
                               "(SELECT trusted_schema FROM pragma_trusted_schema) AS trusted FROM sync_info"),
              json::parse(R"([{"title":"mine","columns":6,"trusted":0}])"));
}

// A database's own side files and the files others hold are no database of their own:
// opening one as such would make a new database over the live log.
TEST_F(SqlServiceTest, LoadRefusesSideFilesAndNamesOthersHold) {
    // A side file of any database, a second spelling of a loaded name, or a file another service
    // holds is refused with a text naming who holds it.
    auto service = start();
    ASSERT_TRUE(load(*service).ok);
    // Registers a file as the `store` service's, so the last case can check that claims of other
    // services are honoured; no owner in the result means the claim was granted.
    ASSERT_TRUE(context_->file_owners().claim({context_->app_data_dir() / ".settings.dat"}, "store") ==
                std::nullopt);
    // Loading `second.sqlite` claims its files, so `.//second.sqlite` below finds it held under
    // another name.
    ASSERT_TRUE(call(*service, "load", {{"db", "sqlite:second.sqlite"}}).ok);
    struct Case {
        std::string db;
        std::string error;
    };
    const Case refused[] = {
        {"sqlite:qsdbnew.sqlite-wal", "database `sqlite:qsdbnew.sqlite-wal` names a side file of a database"},
        {"sqlite:qsdbnew.sqlite-shm", "database `sqlite:qsdbnew.sqlite-shm` names a side file of a database"},
        {"sqlite:qsdbnew.sqlite-journal", "database `sqlite:qsdbnew.sqlite-journal` names a side file of a database"},
        {"sqlite:never-loaded.sqlite-wal",
         "database `sqlite:never-loaded.sqlite-wal` names a side file of a database"},
        {"sqlite:./qsdbnew.sqlite", "database `sqlite:./qsdbnew.sqlite` is a file of the database `sqlite:qsdbnew.sqlite`"},
        {"sqlite:.//second.sqlite",
         "database `sqlite:.//second.sqlite` is a file of the database `sqlite:second.sqlite`"},
        {"sqlite:.settings.dat", "database `sqlite:.settings.dat` is a file of the `store` service"},
    };
    for (const Case& c : refused) {
        Answer loaded = call(*service, "load", {{"db", c.db}});
        EXPECT_FALSE(loaded.ok) << c.db;
        EXPECT_EQ(loaded.error(), c.error);
    }
    // A side-file name is refused by its suffix alone and creates nothing, even for a database
    // never loaded.
    EXPECT_FALSE(fs::exists(context_->app_data_dir() / "never-loaded.sqlite-wal"));
    // The refusals left the page's own claim as it was.
    EXPECT_TRUE(load(*service).ok) << "the database's own name still loads";
}

// on_exit joins the workers and drops the pools; the last connection to close removes the log, the
// row stays in the file, and later commands are rejected because no workers remain.
TEST_F(SqlServiceTest, ExitClosesTheConnections) {
    auto service = start();
    ASSERT_TRUE(load(*service).ok);
    ASSERT_TRUE(execute(*service, "INSERT INTO sync_info (title) VALUES ('t')").ok);
    // After a write the log exists while the connections are open.
    ASSERT_TRUE(fs::exists(file_.string() + "-wal"));

    service->on_exit();
    // The last connection to close checkpoints the log into the file and removes it.
    EXPECT_FALSE(fs::exists(file_.string() + "-wal"));
    EXPECT_EQ(direct("SELECT title FROM sync_info"), std::vector<std::string>{"t"});
    // `post` finds no workers after on_exit and rejects the reply at once.
    EXPECT_EQ(execute(*service, "SELECT 1").error(), "the SQL service has ended");
}

}  // namespace
}  // namespace qs
