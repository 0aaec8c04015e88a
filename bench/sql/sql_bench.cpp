// Statements on upload rows through the SQL service over the stdio channel, beside
// the same statements run directly on SQLite in one process (the floor: prepared
// once, each in autocommit, on a file set up like the service's: WAL, foreign keys
// on, the program's migrations).
//
// Each workload sends a batch of independent statements without waiting for the
// answers, as the page's scans and queue do, and counts rows per second:
//   insert     the queue's upsert of a new upload row (12 values)
//   select id  one row by id
//   page       history pages of 100 rows (user, status, LIMIT, OFFSET)
// plus the round trip of one statement at a time, for reference.
//
// usage: sql_bench [statements per batch, default 10000] [quillsafe-host]
#include <fcntl.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/migrations.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kInsert =
    "INSERT INTO uploads (sync_id, user, filename, local_path, remote_base, folder_id, remote_folder, type, action, "
    "checksum, status, remote_file_id) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12) ON CONFLICT "
    "(filename, checksum, action, type, remote_base) DO UPDATE SET status = $11";
constexpr const char* kSelectById = "SELECT * from uploads WHERE id = $1";
constexpr const char* kPage = "SELECT * from uploads WHERE user = $1 and status = $2 ORDER BY id ASC LIMIT $3 OFFSET $4";
constexpr int kPageRows = 100;

[[noreturn]] void die(const std::string& why) {
    std::fprintf(stderr, "sql_bench: %s\n", why.c_str());
    std::exit(1);
}

// The values of the i-th statement of a workload, as the page would send them.
std::vector<std::string> insert_values(int i) {
    std::string name = "file-" + std::to_string(i) + ".txt";
    std::string folder = "/Backups/Documents/folder-" + std::to_string(i % 50);
    return {"1", "bench", name, "/home/bench/Documents/folder-" + std::to_string(i % 50) + "/" + name,
            folder + "/" + name, "7", folder, "file", "create", "1718000000-" + std::to_string(1000 + i), "in_queue",
            "0"};
}
std::vector<std::string> select_values(int i, int rows) { return {std::to_string(1 + i % rows)}; }
std::vector<std::string> page_values(int i, int rows) {
    return {"bench", "in_queue", std::to_string(kPageRows), std::to_string((i * kPageRows) % (rows - kPageRows))};
}

// ------------------------------------------------------------------ direct floor

struct Direct {
    sqlite3* db = nullptr;
    explicit Direct(const fs::path& file) {
        int fd = ::open(file.c_str(), O_CREAT | O_RDWR, 0600);
        ::close(fd);
        if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) die("open");
        exec("PRAGMA journal_mode = WAL");
        exec("PRAGMA foreign_keys = ON");
        for (const auto& migration : qs::build_migrations()) exec(migration.sql);
        exec("INSERT INTO sync_info (title, user) VALUES ('bench', 'bench')");
        exec("INSERT INTO sync (local_path, info_id, user) VALUES ('/home/bench', 1, 'bench')");
    }
    ~Direct() { sqlite3_close_v2(db); }
    void exec(const std::string& sql) {
        if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) die(sqlite3_errmsg(db));
    }
    // Runs `count` statements of `sql`; answers the rows read (or changed) and the seconds taken.
    std::pair<long, double> run(const char* sql, int count, const std::function<std::vector<std::string>(int)>& values) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr) != SQLITE_OK)
            die(sqlite3_errmsg(db));
        long rows = 0;
        auto start = Clock::now();
        for (int i = 0; i < count; ++i) {
            auto bound = values(i);
            for (std::size_t k = 0; k < bound.size(); ++k) {
                int index = sqlite3_bind_parameter_index(statement, ("$" + std::to_string(k + 1)).c_str());
                if (index > 0) sqlite3_bind_text(statement, index, bound[k].c_str(), -1, SQLITE_TRANSIENT);
            }
            int rc;
            while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
                for (int c = 0; c < sqlite3_column_count(statement); ++c) sqlite3_column_text(statement, c);
                ++rows;
            }
            if (rc != SQLITE_DONE) die(sqlite3_errmsg(db));
            rows += sqlite3_changes(db) * (sqlite3_stmt_readonly(statement) ? 0 : 1);
            sqlite3_reset(statement);
        }
        double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        sqlite3_finalize(statement);
        return {rows, seconds};
    }
};

// ------------------------------------------------------------------ through the stdio host

std::string json_string(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

class Host {
public:
    Host(const std::string& binary, const fs::path& data_home) {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0) die("pipe");
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            close(in[1]);
            close(out[0]);
            setenv("XDG_DATA_HOME", data_home.c_str(), 1);
            execl(binary.c_str(), binary.c_str(), nullptr);
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        to_host_ = fdopen(in[1], "w");
        from_host_ = fdopen(out[0], "r");
    }
    ~Host() {
        fclose(to_host_);
        int status = 0;
        waitpid(pid_, &status, 0);
        fclose(from_host_);
    }

    // Sends every line, then reads as many answers; all must be "ok". Answers the seconds taken
    // and the number of rows in the answers (counted as row objects, or rows changed).
    std::pair<long, double> batch(const std::vector<std::string>& lines) {
        auto start = Clock::now();
        std::thread writer([&] {
            for (const auto& line : lines) std::fwrite(line.data(), 1, line.size(), to_host_);
            std::fflush(to_host_);
        });
        long rows = read_answers(lines.size());
        writer.join();
        return {rows, std::chrono::duration<double>(Clock::now() - start).count()};
    }
    // One statement at a time, each sent when the previous one has been answered.
    double one_by_one(const std::vector<std::string>& lines) {
        auto start = Clock::now();
        for (const auto& line : lines) {
            std::fwrite(line.data(), 1, line.size(), to_host_);
            std::fflush(to_host_);
            read_answers(1);
        }
        return std::chrono::duration<double>(Clock::now() - start).count();
    }

private:
    long read_answers(std::size_t count) {
        long rows = 0;
        char* buffer = nullptr;
        std::size_t capacity = 0;
        for (std::size_t i = 0; i < count; ++i) {
            ssize_t size = getline(&buffer, &capacity, from_host_);
            if (size <= 0) die("the host ended early");
            std::string_view line(buffer, static_cast<std::size_t>(size));
            if (line.find(",\"ok\":") == std::string_view::npos) die("refused: " + std::string(line));
            if (line.find(",\"ok\":[{") != std::string_view::npos) {
                for (std::size_t at = line.find("{\"id\":", 1); at != std::string_view::npos; at = line.find("{\"id\":", at + 1))
                    ++rows;
            } else if (auto at = line.find(",\"ok\":["); at != std::string_view::npos) {
                rows += std::atol(line.data() + at + 7);  // [rows changed, last id]
            }
        }
        std::free(buffer);
        return rows;
    }

    pid_t pid_ = -1;
    FILE* to_host_ = nullptr;
    FILE* from_host_ = nullptr;
};

std::string call_line(int id, const std::string& command, const std::string& query, const std::vector<std::string>& values) {
    std::string line = "{\"id\":" + std::to_string(id) + ",\"cmd\":\"plugin:sql|" + command +
                       "\",\"args\":{\"db\":\"sqlite:qsdbnew.sqlite\"";
    if (!query.empty()) {
        line += ",\"query\":" + json_string(query) + ",\"values\":[";
        for (std::size_t k = 0; k < values.size(); ++k) line += (k ? "," : "") + json_string(values[k]);
        line += "]";
    }
    return line + "}}\n";
}

struct Rate {
    long rows = 0;
    double seconds = 0;
    double per_second() const { return seconds > 0 ? static_cast<double>(rows) / seconds : 0; }
};

// The best of a few rounds: the machine's other work only ever slows a round down.
Rate best(int rounds, const std::function<std::pair<long, double>(int round)>& run) {
    Rate top;
    for (int round = 0; round < rounds; ++round) {
        auto [rows, seconds] = run(round);
        Rate rate{rows, seconds};
        if (rate.per_second() > top.per_second()) top = rate;
    }
    return top;
}

void report(const char* workload, Rate direct, Rate host) {
    std::printf("%-10s %7ld rows  direct %9.0f rows/s  stdio %9.0f rows/s  ratio %5.2fx\n", workload, host.rows,
                direct.per_second(), host.per_second(), direct.per_second() / host.per_second());
}

}  // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::atoi(argv[1]) : 10000;
    const std::string binary = argc > 2 ? argv[2] : QS_HOST_BIN;
    constexpr int kRounds = 3;
    if (count <= kPageRows) die("use more than 100 statements");
    signal(SIGPIPE, SIG_IGN);

    char pattern[] = "/tmp/qs-sql-bench-XXXXXX";
    const fs::path root = mkdtemp(pattern);
    std::printf("%d statements per batch, sent without waiting, best of %d rounds; SQLite %s; files in %s\n", count,
                kRounds, sqlite3_libversion(), root.c_str());

    // Rows inserted in round r are r * count + 0 .. count - 1; the selects read the first round's.
    auto insert_row = [&](int round) { return [round, count](int i) { return insert_values(round * count + i); }; };
    auto by_id = [&](int i) { return select_values(i, count); };
    auto page = [&](int i) { return page_values(i, count); };

    Rate direct_insert, direct_select, direct_page;
    {
        Direct direct(root / "direct.sqlite");
        direct_insert = best(kRounds, [&](int round) { return direct.run(kInsert, count, insert_row(round)); });
        direct.exec("PRAGMA wal_checkpoint(TRUNCATE)");
        direct_select = best(kRounds, [&](int) { return direct.run(kSelectById, count, by_id); });
        direct_page = best(kRounds, [&](int) { return direct.run(kPage, count / kPageRows, page); });
    }

    Host host(binary, root / "host");
    int id = 0;
    auto lines = [&](const char* command, const char* query, int n,
                     const std::function<std::vector<std::string>(int)>& values) {
        std::vector<std::string> out;
        for (int i = 0; i < n; ++i) out.push_back(call_line(++id, command, query, values(i)));
        return out;
    };
    auto one = [&](const char* query) { host.batch({call_line(++id, "execute", query, {})}); };
    host.batch({call_line(++id, "load", "", {})});
    one("INSERT INTO sync_info (title, user) VALUES ('bench', 'bench')");
    one("INSERT INTO sync (local_path, info_id, user) VALUES ('/home/bench', 1, 'bench')");

    Rate host_insert = best(kRounds, [&](int round) { return host.batch(lines("execute", kInsert, count, insert_row(round))); });
    one("PRAGMA wal_checkpoint(TRUNCATE)");
    Rate host_select = best(kRounds, [&](int) { return host.batch(lines("select", kSelectById, count, by_id)); });
    Rate host_page = best(kRounds, [&](int) { return host.batch(lines("select", kPage, count / kPageRows, page)); });

    report("insert", direct_insert, host_insert);
    report("select id", direct_select, host_select);
    report("page", direct_page, host_page);

    const int sequential = std::min(count, 2000);
    double one_by_one = host.one_by_one(lines("select", kSelectById, sequential, by_id));
    std::printf("one at a time: %d selects by id, %.1f us per round trip\n", sequential, one_by_one * 1e6 / sequential);

    fs::remove_all(root);
    return 0;
}
