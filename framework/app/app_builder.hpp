#pragma once
// Builds the application from its services, hooks, configuration and assets.
// The same builder serves the windowed app and the stdio host; which one is
// made depends on the backend linked into the executable.
#include <memory>
#include <optional>
#include <vector>

#include "app/assets.hpp"
#include "app/config.hpp"
#include "app/context.hpp"
#include "app/window.hpp"
#include "channel/channel.hpp"
#include "core/folder_lock.hpp"
#include "core/result.hpp"
#include "services/service.hpp"

namespace qs {

using WindowEventHook = std::function<void(WindowEvent&)>;

class App {
public:
    virtual ~App() = default;
    // Runs the event loop until it ends, then notifies the services; returns the exit code.
    virtual int run() = 0;
};

// What lets a later start of the app find this process; kept for the process's life.
class AppPresence {
public:
    virtual ~AppPresence() = default;
};

// Everything a backend needs to make the running app.
struct AppParts {
    // Held for the process's life: no other process works in the app folder meanwhile.
    std::optional<FolderLock> folder_lock;
    std::unique_ptr<AppContext> context;
    std::unique_ptr<AppPresence> presence;  // reaches the context, so ends before it
    std::unique_ptr<Channel> channel;
    std::vector<std::unique_ptr<Service>> services;  // registration order
    std::unique_ptr<Service> page_api;
    WindowEventHook window_event_hook;
    AssetTable assets;
};

// Provided by the linked backend (window or stdio).
Result<std::unique_ptr<App>> make_app(AppParts parts);

// Provided by the linked backend, asked before anything touches the app folder. The
// window app hands a second start over to the app already running on the folder (shows
// its window) and answers true: this process then ends. Otherwise the backend readies
// what lets a later start find this process (`parts.presence`) and answers false.
Result<bool> hand_over_to_running_app(AppParts& parts);

class AppBuilder {
public:
    AppBuilder& service(std::unique_ptr<Service> service);
    AppBuilder& on_window_event(WindowEventHook hook);
    AppBuilder& invoke_handler(Router router);
    // Makes this process the one that works in the app folder (or hands the start over to
    // the one that does: the app then runs nothing), sets the services up in registration
    // order, then lets the backend create the window.
    Result<std::unique_ptr<App>> build(AppConfig config, AssetTable assets,
                                       std::vector<std::string> args);

private:
    std::vector<std::unique_ptr<Service>> services_;
    WindowEventHook hook_;
    Router router_;
};

// Notifies services of the end (reverse registration order) and drains the worker pool.
void shut_down(AppParts& parts);

}  // namespace qs
