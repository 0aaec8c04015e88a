#pragma once
// The SQL service ("plugin:sql|…"): `load` opens a database (and applies the
// migrations registered for exactly that connection string, once), `execute` and
// `select` run the page's statements. Statements run on the service's own worker
// threads over a pool of connections per database, never on the main loop, so
// statements sent without waiting may complete in any order.
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "services/service.hpp"
#include "services/sql/connection_pool.hpp"
#include "services/sql/migration.hpp"
#include "services/sql/run_statement.hpp"
#include "services/sql/worker_threads.hpp"

namespace qs {

class SqlService final : public Service {
public:
    // Connections per database, and worker threads of the service.
    static constexpr int kConnections = 4;

    SqlService();
    // Holds `migrations` for the connection string `db` until a load of exactly `db` runs them.
    // `indexes` (a script of CREATE INDEX IF NOT EXISTS) runs after them at every load of
    // `db`: indexes speed statements up without changing an answer, so they stay out of the
    // recorded history, and a file that has them still opens where only the migrations are known.
    SqlService(std::string db, MigrationList migrations, std::string indexes = {});
    ~SqlService() override;

    Result<void> setup(AppContext& context) override;
    // Lets queued statements finish, then closes every connection.
    void on_exit() override;

private:
    // Queues `job` on the workers; after the end, rejects `reply` instead.
    bool post(std::function<void()> job, const ReplyHandle& reply);
    void load(CommandCall call);
    void run(CommandCall call, Rows rows);
    Result<void> open(const std::string& db);
    // Claims the files of database `db` at `file`; answers who holds them when another does.
    // Under the load mutex.
    std::optional<std::string> claim(const std::string& db, const std::filesystem::path& file);
    std::shared_ptr<ConnectionPool> pool_for(const std::string& db);

    std::filesystem::path folder_;
    std::mutex load_mutex_;  // one load at a time: a load must not race another's migration run
    std::mutex state_mutex_;
    std::map<std::string, MigrationList> migrations_;
    std::map<std::string, std::string> indexes_;
    std::map<std::string, std::shared_ptr<ConnectionPool>> pools_;
    std::map<std::filesystem::path, std::string> database_names_;  // file → the database that holds it
    std::unique_ptr<WorkerThreads> workers_;  // last: its jobs use the members above
};

}  // namespace qs
