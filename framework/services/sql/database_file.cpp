#include "services/sql/database_file.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/os_error.hpp"
#include "services/sql/sqlite_error.hpp"

namespace qs {

Result<std::filesystem::path> database_file(const std::filesystem::path& folder, std::string_view db) {
    auto colon = db.find(':');
    if (colon == std::string_view::npos || db.substr(0, colon) != "sqlite" || colon + 1 == db.size())
        return fail("unsupported database `" + std::string(db) + "`: expected sqlite:<file name>");
    return folder / db.substr(colon + 1);
}

Result<void> create_database_file(const std::filesystem::path& file) {
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    if (ec) return fail(os_error_text(ec.value()));

    int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::close(fd);
    } else if (errno == EEXIST) {
        // A file left empty (by a start that ended right after creating it) has no
        // journal mode yet; anything else is a database and keeps its settings.
        struct stat info {};
        if (::stat(file.c_str(), &info) != 0) return fail(os_error_text(errno));
        if (!S_ISREG(info.st_mode) || info.st_size > 0) return {};
    } else {
        return fail(os_error_text(errno));
    }

    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    if (db) sqlite3_extended_result_codes(db, 1);
    if (rc == SQLITE_OK) rc = sqlite3_exec(db, "PRAGMA journal_mode = WAL", nullptr, nullptr, nullptr);
    std::string error = rc == SQLITE_OK ? "" : db ? database_error_text(db) : database_error_text(rc, sqlite3_errstr(rc));
    sqlite3_close_v2(db);
    if (rc != SQLITE_OK) return fail(std::move(error));
    return {};
}

}  // namespace qs
