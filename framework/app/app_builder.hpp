#pragma once
// Builds the application from its services, hooks, configuration and assets.
// The same builder serves the windowed app and the stdio host; which one is
// made depends on the backend linked into the executable.
#include <memory>
#include <vector>

#include "app/assets.hpp"
#include "app/config.hpp"
#include "app/context.hpp"
#include "app/window.hpp"
#include "channel/channel.hpp"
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

// Everything a backend needs to make the running app.
struct AppParts {
    std::unique_ptr<AppContext> context;
    std::unique_ptr<Channel> channel;
    std::vector<std::unique_ptr<Service>> services;  // registration order
    std::unique_ptr<Service> page_api;
    WindowEventHook window_event_hook;
    AssetTable assets;
};

// Provided by the linked backend (window or stdio).
Result<std::unique_ptr<App>> make_app(AppParts parts);

class AppBuilder {
public:
    AppBuilder& service(std::unique_ptr<Service> service);
    AppBuilder& on_window_event(WindowEventHook hook);
    AppBuilder& invoke_handler(Router router);
    // Sets the services up in registration order, then lets the backend create the window.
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
