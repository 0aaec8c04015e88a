#include "services/sql/sql_service.hpp"

#include <sqlite3.h>

#include "app/context.hpp"
#include "core/log.hpp"
#include "services/sql/database_file.hpp"
#include "services/store/atomic_write.hpp"
#include "services/sql/run_migrations.hpp"

namespace qs {
namespace {

Result<json::array> values_arg(const json::object& args) {
    const json::value* values = args.if_contains("values");
    if (!values || values->is_null()) return json::array();
    if (!values->is_array()) return fail("argument `values` must be a list");
    return values->get_array();
}

}  // namespace

SqlService::SqlService()
    : Service("sql"), workers_(std::make_unique<WorkerThreads>(kConnections)) {
    // SQLite counts every allocation under one process-wide mutex unless told not to,
    // and our connections work at the same time. This only takes effect before SQLite's
    // first use in the process (the service is made first), and is refused harmlessly after.
    static const int unused = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    (void)unused;
    command("load", [this](CommandCall call) { load(std::move(call)); });
    command("execute", [this](CommandCall call) { run(std::move(call), Rows::Skip); });
    command("select", [this](CommandCall call) { run(std::move(call), Rows::Collect); });
}

SqlService::SqlService(std::string db, MigrationList migrations, std::string indexes) : SqlService() {
    if (!indexes.empty()) indexes_.emplace(db, std::move(indexes));
    migrations_.emplace(std::move(db), std::move(migrations));
}

SqlService::~SqlService() { on_exit(); }

Result<void> SqlService::setup(AppContext& context) {
    Service::setup(context);
    folder_ = context.app_data_dir();
    // Without the folder no database can be kept; each load tries again and reports why.
    if (auto made = make_private_folders(folder_); !made) log_line("sql: " + made.error());
    // The page's own database is ours from the start, before anything else can write there.
    for (const auto& [db, list] : migrations_)
        if (auto file = database_file(folder_, db)) {
            std::lock_guard loading(load_mutex_);
            claim(db, *file);
        }
    return {};
}

std::optional<std::string> SqlService::claim(const std::string& db, const std::filesystem::path& file) {
    auto files = database_files(file);
    if (auto owner = context().file_owners().claim(files, name())) return "the `" + *owner + "` service";
    // Two names of one file would be two databases to the page, one of them never migrated.
    for (const auto& each : files)
        if (auto found = database_names_.find(each); found != database_names_.end() && found->second != db)
            return "the database `" + found->second + "`";
    for (const auto& each : files) database_names_.emplace(each, db);
    return std::nullopt;
}

void SqlService::on_exit() {
    if (!workers_) return;
    workers_->join();
    workers_.reset();
    std::lock_guard lock(state_mutex_);
    pools_.clear();
}

bool SqlService::post(std::function<void()> job, const ReplyHandle& reply) {
    if (!workers_) return reply.reject("the SQL service has ended"), false;
    workers_->post(std::move(job));
    return true;
}

void SqlService::load(CommandCall call) {
    auto db = string_arg(call.args, "db");
    if (!db) return void(call.reply.reject(db.error()));
    post([this, db = std::move(*db), reply = call.reply] {
        if (auto opened = open(db); opened)
            reply.resolve(json::value(db));
        else
            reply.reject(opened.error());
    }, call.reply);
}

Result<void> SqlService::open(const std::string& db) {
    std::lock_guard loading(load_mutex_);
    auto drop = [&](std::string error) -> Result<void> {
        // After a failed load the database counts as not loaded.
        std::shared_ptr<ConnectionPool> old;
        {
            std::lock_guard lock(state_mutex_);
            if (auto found = pools_.find(db); found != pools_.end()) {
                old = std::move(found->second);
                pools_.erase(found);
            }
        }
        return fail(std::move(error));
    };

    auto file = database_file(folder_, db);
    if (!file) return drop(file.error());
    if (auto owner = claim(db, *file)) return drop("database `" + db + "` is a file of " + *owner);
    if (auto created = create_database_file(*file); !created) return drop(created.error());
    std::vector<std::unique_ptr<Connection>> connections;
    for (int i = 0; i < kConnections; ++i) {
        auto connection = Connection::open(*file);
        if (!connection) return drop(connection.error());
        connections.push_back(std::move(*connection));
    }
    auto pool = std::make_shared<ConnectionPool>(std::move(connections));

    // The list is taken before it runs, so no other load migrates. It goes back when
    // the run fails: a later load must not open a database whose migrations failed
    // as if they had run.
    std::map<std::string, MigrationList>::node_type held;
    {
        std::lock_guard lock(state_mutex_);
        held = migrations_.extract(db);
    }
    if (held) {
        auto migrated = run_migrations(*pool->borrow(), held.mapped());
        if (!migrated) {
            {
                std::lock_guard lock(state_mutex_);
                migrations_.insert(std::move(held));
            }
            return drop(migrated.error());
        }
    }

    // Only slower without them: a failure is logged and the database opens all the same.
    if (auto found = indexes_.find(db); found != indexes_.end())
        if (auto made = pool->borrow()->exec(found->second); !made)
            log_line("sql: indexes of " + db + " not made: " + made.error());

    std::shared_ptr<ConnectionPool> replaced;
    {
        std::lock_guard lock(state_mutex_);
        replaced = std::exchange(pools_[db], std::move(pool));
    }
    return {};  // `replaced` closes here, or with the last statement still using it
}

std::shared_ptr<ConnectionPool> SqlService::pool_for(const std::string& db) {
    std::lock_guard lock(state_mutex_);
    auto found = pools_.find(db);
    return found == pools_.end() ? nullptr : found->second;
}

void SqlService::run(CommandCall call, Rows rows) {
    auto db = string_arg(call.args, "db");
    if (!db) return void(call.reply.reject(db.error()));
    auto query = string_arg(call.args, "query");
    if (!query) return void(call.reply.reject(query.error()));
    auto values = values_arg(call.args);
    if (!values) return void(call.reply.reject(values.error()));
    post([this, rows, db = std::move(*db), query = std::move(*query), values = std::move(*values),
          reply = call.reply] {
        auto pool = pool_for(db);
        if (!pool) return void(reply.reject("database " + db + " not loaded"));
        auto outcome = [&] {
            auto connection = pool->borrow();
            return run_statement(*connection, query, values, rows, &pool->write_lock());
        }();
        if (!outcome) return void(reply.reject(outcome.error()));
        if (rows == Rows::Collect)
            reply.resolve(std::move(outcome->rows));
        else
            reply.resolve(json::array{outcome->rows_affected, outcome->last_insert_id});
    }, call.reply);
}

}  // namespace qs
