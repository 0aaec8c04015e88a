#include "host/run_app.hpp"

#include <cstdio>
#include <cstdlib>

#include "app/app_builder.hpp"
#include "commands/dispatch_command.hpp"
#include "commands/upload_runner.hpp"
#include "host/asset_table.hpp"
#include "host/config.hpp"
#include "host/hide_on_close_request.hpp"
#include "host/indexes.hpp"
#include "host/migrations.hpp"
#include "services/autostart.hpp"
#include "services/http.hpp"
#include "services/credentials/credentials_service.hpp"
#include "services/file_info_service.hpp"
#include "services/sql/sql_service.hpp"
#include "services/store/store_service.hpp"
#include "services/watch/watch_service.hpp"

namespace qs {
namespace {

[[noreturn]] void fatal(const std::string& description) {
    std::fprintf(stderr, "error while running application: %s\n", description.c_str());
    std::exit(1);
}

}  // namespace

void run_app(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);

    MigrationList migrations = build_migrations();

    AppBuilder builder;
    // Services in the order the page relies on; each is set up in this order.
    builder.service(std::make_unique<SqlService>(std::string(kDatabaseUrl), std::move(migrations), build_indexes()));
    builder.service(std::make_unique<AutostartService>(app_config().product_name, std::vector<std::string>{"--quiet"}));
    builder.service(std::make_unique<StoreService>());
    builder.service(std::make_unique<WatchService>());
    builder.service(std::make_unique<FileInfoService>());
    // Our own services come after the ones above.
    builder.service(std::make_unique<CredentialsService>());
    // Outgoing HTTP for the page: REST calls and the WebDAV MOVE.
    builder.service(std::make_unique<HttpService>());
    builder.on_window_event(hide_on_close_request);
    UploadRunner uploads;
    builder.invoke_handler([&uploads](CommandCall call) { dispatch_command(std::move(call), uploads); });

    AppConfig config = app_config();
    auto app = builder.build(std::move(config), embedded_assets(), std::move(args));
    if (!app) fatal(app.error());
    int code = (*app)->run();
    // Uploads still running are cut short: nothing of theirs may outlive the process's end.
    uploads.stop();
    std::exit(code);
}

}  // namespace qs
