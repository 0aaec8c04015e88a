// The floor for the scan benchmark: the same per-file work as the page's folder
// scan (existence check, metadata read, row test, insert), done in-process with
// prepared statements on a SQLite file set up like the SQL service's (WAL, foreign
// keys on, every statement its own transaction), without the command channel.
//
// usage: scan_floor <tree> <database file> <remote root>
// Prints one line: "floor <files> files <seconds> s <files per second> files/s (…)",
// with the time spent in each step.
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct DbClose {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct StmtFinalize {
    void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};
using Db = std::unique_ptr<sqlite3, DbClose>;
using Stmt = std::unique_ptr<sqlite3_stmt, StmtFinalize>;

// The tables as the migrations leave them (only what the scan touches needs to match).
constexpr const char* kSchema = R"sql(
PRAGMA journal_mode = WAL;
PRAGMA foreign_keys = ON;
CREATE TABLE sync_info (id INTEGER PRIMARY KEY, user TEXT, title TEXT, description TEXT,
  status TEXT CHECK (status IN ('active', 'inactive')) DEFAULT 'inactive', created_at DATETIME DEFAULT CURRENT_TIMESTAMP);
CREATE TABLE sync (id INTEGER PRIMARY KEY, user TEXT, local_path TEXT, remote_path TEXT, folder_id INTEGER, info_id INTEGER,
  created_at DATETIME DEFAULT CURRENT_TIMESTAMP,
  CONSTRAINT fk_info FOREIGN KEY (info_id) REFERENCES sync_info (id) ON DELETE CASCADE);
CREATE TABLE uploads (id INTEGER PRIMARY KEY, sync_id INTEGER, user TEXT, filename TEXT, local_path TEXT, remote_base TEXT,
  folder_id INTEGER, remote_folder TEXT DEFAULT '', type TEXT CHECK (type IN ('file', 'folder')) DEFAULT 'file',
  action TEXT CHECK (action IN ('create', 'delete', 'move', 'update')) DEFAULT 'create', checksum TEXT,
  status TEXT CHECK (status IN ('in_queue', 'ongoing', 'failed', 'paused', 'completed')) DEFAULT 'in_queue',
  created_at DATETIME DEFAULT CURRENT_TIMESTAMP, updated_at DATETIME DEFAULT CURRENT_TIMESTAMP,
  retry_count INTEGER DEFAULT 0, fail_reason TEXT DEFAULT '', remote_file_id INTEGER DEFAULT 0,
  CONSTRAINT fk_sync FOREIGN KEY (sync_id) REFERENCES sync (id) ON DELETE CASCADE,
  UNIQUE (filename, checksum, action, type, remote_base));
INSERT INTO sync_info (title, description, user) VALUES ('bench', '', 'bench');
INSERT INTO sync (local_path, folder_id, remote_path, info_id, user) VALUES ('', 1, '/bench', 1, 'bench');
)sql";

constexpr const char* kRowTest = "SELECT * from uploads WHERE remote_base GLOB ?1";
constexpr const char* kInsert =
    "INSERT INTO uploads (sync_id, user, filename, local_path, remote_base, folder_id, remote_folder, type, action, "
    "checksum, status) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11) "
    "ON CONFLICT (filename, checksum, action, type, remote_base) DO UPDATE SET status = ?11";

// The page turns its exact-path pattern into GLOB with the special characters bracketed.
std::string glob_literal(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '*' || c == '?' || c == '[') out += std::string{'[', c, ']'};
        else out += c;
    }
    return out;
}

bool check(int rc, sqlite3* db, const char* what) {
    if (rc == SQLITE_OK || rc == SQLITE_ROW || rc == SQLITE_DONE) return true;
    std::fprintf(stderr, "%s: %s\n", what, sqlite3_errmsg(db));
    return false;
}

void bind_text(sqlite3_stmt* stmt, int index, const std::string& text) {
    sqlite3_bind_text(stmt, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s <tree> <database file> <remote root>\n", argv[0]);
        return 2;
    }
    const std::string tree = fs::path(argv[1]).lexically_normal().string();
    const std::string remote_root = argv[3];
    std::vector<std::string> paths;
    for (const auto& entry : fs::recursive_directory_iterator(tree))
        if (entry.is_regular_file()) paths.push_back(entry.path().string());
    std::sort(paths.begin(), paths.end());

    sqlite3* raw = nullptr;
    if (sqlite3_open(argv[2], &raw) != SQLITE_OK) {
        std::fprintf(stderr, "cannot open %s\n", argv[2]);
        sqlite3_close_v2(raw);
        return 1;
    }
    Db db(raw);
    if (!check(sqlite3_exec(db.get(), kSchema, nullptr, nullptr, nullptr), db.get(), "schema")) return 1;
    sqlite3_stmt* raw_stmt = nullptr;
    sqlite3_prepare_v2(db.get(), kRowTest, -1, &raw_stmt, nullptr);
    Stmt row_test(raw_stmt);
    sqlite3_prepare_v2(db.get(), kInsert, -1, &raw_stmt, nullptr);
    Stmt insert(raw_stmt);
    if (!row_test || !insert) {
        std::fprintf(stderr, "prepare: %s\n", sqlite3_errmsg(db.get()));
        return 1;
    }

    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    Clock::duration in_stat{}, in_row_test{}, in_insert{};
    std::size_t queued = 0;
    for (const auto& path : paths) {
        auto t0 = Clock::now();
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) continue;  // the existence check
        if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;  // the metadata read
        auto t1 = Clock::now();
        in_stat += t1 - t0;

        const std::string remote = remote_root + path.substr(tree.size());
        const auto slash = remote.rfind('/');
        sqlite3_reset(row_test.get());
        bind_text(row_test.get(), 1, glob_literal(remote));
        int rc = sqlite3_step(row_test.get());
        auto t2 = Clock::now();
        in_row_test += t2 - t1;
        if (!check(rc, db.get(), "row test")) return 1;
        if (rc == SQLITE_ROW) continue;

        sqlite3_reset(insert.get());
        sqlite3_bind_int(insert.get(), 1, 1);
        bind_text(insert.get(), 2, "bench");
        bind_text(insert.get(), 3, remote.substr(slash + 1));
        bind_text(insert.get(), 4, path);
        bind_text(insert.get(), 5, remote);
        sqlite3_bind_int(insert.get(), 6, 1);
        bind_text(insert.get(), 7, remote.substr(0, slash));
        bind_text(insert.get(), 8, "file");
        bind_text(insert.get(), 9, "create");
        bind_text(insert.get(), 10, std::to_string(st.st_mtime) + "-" + std::to_string(st.st_size));
        bind_text(insert.get(), 11, "in_queue");
        if (!check(sqlite3_step(insert.get()), db.get(), "insert")) return 1;
        in_insert += Clock::now() - t2;
        ++queued;
    }
    const auto secs = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };
    const double seconds = secs(Clock::now() - start);
    std::printf("floor %zu files %.3f s %.0f files/s (%zu queued; stat %.3f s, row test %.3f s, insert %.3f s)\n",
                paths.size(), seconds, static_cast<double>(paths.size()) / seconds, queued, secs(in_stat),
                secs(in_row_test), secs(in_insert));
    return 0;
}
