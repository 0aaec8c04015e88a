#include "services/sql/database_file.hpp"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "core/folder_path.hpp"
#include "core/os_error.hpp"
#include "core/temp_file.hpp"
#include "services/sql/sqlite_error.hpp"
#include "services/store/atomic_write.hpp"

namespace qs {
namespace {

constexpr std::string_view kCompanions[] = {"-journal", "-wal", "-shm"};

struct CloseDb {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using Db = std::unique_ptr<sqlite3, CloseDb>;

Result<Db> open_existing(const std::string& file) {
    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
    Db db(raw);
    if (db) sqlite3_extended_result_codes(db.get(), 1);
    if (rc != SQLITE_OK)
        return fail(db ? database_error_text(db.get()) : database_error_text(rc, sqlite3_errstr(rc)));
    return db;
}

// The first column of the statement's first row as text; empty without a row.
Result<std::string> first_cell(sqlite3* db, const char* sql) {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &raw, nullptr) != SQLITE_OK) return fail(database_error_text(db));
    std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> statement(raw, sqlite3_finalize);
    int rc = sqlite3_step(raw);
    if (rc == SQLITE_DONE) return std::string();
    if (rc != SQLITE_ROW) return fail(database_error_text(db));
    const unsigned char* text = sqlite3_column_text(raw, 0);
    return std::string(text ? reinterpret_cast<const char*>(text) : "");
}

// False when `file` holds no database yet: missing, empty, or without a single page
// once SQLite has rolled back what a write cut short left in its journal (a file
// whose making an earlier start did not finish). Anything else is left to the
// connections to open, or to report why they cannot.
Result<bool> holds_database(const std::filesystem::path& file) {
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) {
        if (errno == ENOENT) return false;
        return fail(os_error_text(errno));
    }
    if (!S_ISREG(info.st_mode)) return true;
    if (info.st_size == 0) return false;
    auto db = open_existing(file);
    if (!db) return fail(db.error());
    auto pages = first_cell(db->get(), "PRAGMA page_count");
    return !pages || *pages != "0";
}

// Removes the temporary database and whatever SQLite left beside it, unless kept.
struct TempDatabase {
    std::string path;
    bool keep = false;
    ~TempDatabase() {
        if (keep) return;
        ::unlink(path.c_str());
        for (auto companion : kCompanions) ::unlink((path + std::string(companion)).c_str());
    }
};

Result<void> make_database(const std::filesystem::path& file) {
    auto made = make_temp_beside(file);
    if (!made) return fail(made.error());
    TempDatabase temp{made->path};
    made->fd.reset();  // SQLite opens it by name
    {
        auto db = open_existing(temp.path);
        if (!db) return fail(db.error());
        auto mode = first_cell(db->get(), "PRAGMA journal_mode = WAL");
        if (!mode) return fail(mode.error());
        if (*mode != "wal")
            return fail("the database cannot use write-ahead logging here (journal mode " + *mode + ")");
    }  // closing it folds the log into the file, flushes the file and removes the log
    // Logs beside a database that is not there belong to none; SQLite would replay
    // them into the new one.
    for (auto companion : kCompanions) ::unlink((file.string() + std::string(companion)).c_str());
    if (auto moved = move_into_place(temp.path, file); !moved) return fail(moved.error());
    temp.keep = true;
    return {};
}

}  // namespace

Result<std::filesystem::path> database_file(const std::filesystem::path& folder, std::string_view db) {
    auto colon = db.find(':');
    if (colon == std::string_view::npos || db.substr(0, colon) != "sqlite" || colon + 1 == db.size())
        return fail("unsupported database `" + std::string(db) + "`: expected sqlite:<file name>");
    auto file = file_in_folder(folder, db.substr(colon + 1));
    if (!file) return fail("database `" + std::string(db) + "` " + file.error());
    // Opened as a database of its own, a log would be made a new database over the live one.
    std::string name = file->filename().string();
    for (auto companion : kCompanions)
        if (name.ends_with(companion)) return fail("database `" + std::string(db) + "` names a side file of a database");
    return file;
}

std::vector<std::filesystem::path> database_files(const std::filesystem::path& file) {
    std::vector<std::filesystem::path> files{file};
    for (auto companion : kCompanions) files.emplace_back(file.string() + std::string(companion));
    return files;
}

Result<void> create_database_file(const std::filesystem::path& file) {
    // Folders below the app folder are owner-only like the folder itself.
    if (auto made = make_private_folders(file.parent_path()); !made) return made;

    auto held = holds_database(file);
    if (!held) return fail(held.error());
    if (*held) return {};
    return make_database(file);
}

}  // namespace qs
