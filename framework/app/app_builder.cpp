#include "app/app_builder.hpp"

#include <set>

#include "app/app_folder.hpp"
#include "app/config_check.hpp"
#include "core/log.hpp"
#include "core/temp_file.hpp"
#include "services/page_api.hpp"
#include "services/store/atomic_write.hpp"

namespace qs {

namespace {

// A start handed over to the app already running: nothing is left to run.
class HandedOver final : public App {
public:
    int run() override { return 0; }
};

}  // namespace

AppBuilder& AppBuilder::service(std::unique_ptr<Service> service) {
    services_.push_back(std::move(service));
    return *this;
}

AppBuilder& AppBuilder::on_window_event(WindowEventHook hook) {
    hook_ = std::move(hook);
    return *this;
}

AppBuilder& AppBuilder::invoke_handler(Router router) {
    router_ = std::move(router);
    return *this;
}

Result<std::unique_ptr<App>> AppBuilder::build(AppConfig config, AssetTable assets,
                                               std::vector<std::string> args) {
    if (auto checked = check_config(config); !checked) return fail(checked.error());
    AppParts parts;
    parts.context = std::make_unique<AppContext>(std::move(config), std::move(args));
    parts.channel = std::make_unique<Channel>();
    parts.page_api = make_page_api();
    const auto& folder = parts.context->app_data_dir();
    // The lock lives in the folder; making a missing one changes nothing for a process
    // already there.
    auto made = make_private_folders(folder);
    if (!made) log_line("app: " + made.error());
    auto handed_over = hand_over_to_running_app(parts);
    if (!handed_over) return fail(handed_over.error());
    if (*handed_over) return std::unique_ptr<App>(std::make_unique<HandedOver>());
    // Everything below (clearing stale files, the services, the page) belongs to one
    // process per folder: another one's half-written files are not stale.
    if (made) {
        auto lock = FolderLock::take(folder);
        if (lock) {
            parts.folder_lock = std::move(*lock);
            parts.context->file_owners().claim({folder / FolderLock::kFileName}, "app");
        } else if (lock.error().held_by_another) {
            return fail(lock.error().text);
        } else {
            log_line("app: " + lock.error().text);
        }
    }
    // Before any service keeps something there. Without the folder the services still
    // start and report the failure when they need it.
    if (auto ready = prepare_app_folder(folder); !ready) log_line("app: " + ready.error());
    // What a write cut short by the end of an earlier run left behind (tokens, a
    // half-made database) goes before any service starts writing there.
    remove_stale_temp_files(folder);
    std::set<std::string> names;
    for (auto& service : services_) {
        if (!names.insert(service->name()).second)
            return fail("service `" + service->name() + "` registered twice");
        if (auto set_up = service->setup(*parts.context); !set_up)
            return fail("setting up service `" + service->name() + "` failed: " + set_up.error());
        parts.channel->add_service(*service);
    }
    if (auto set_up = parts.page_api->setup(*parts.context); !set_up) return fail(set_up.error());
    parts.channel->set_page_api(*parts.page_api);
    parts.channel->set_router(std::move(router_));
    parts.services = std::move(services_);
    parts.window_event_hook = std::move(hook_);
    parts.assets = assets;
    return make_app(std::move(parts));
}

void shut_down(AppParts& parts) {
    for (auto it = parts.services.rbegin(); it != parts.services.rend(); ++it) (*it)->on_exit();
    parts.context->shutdown();
}

}  // namespace qs
