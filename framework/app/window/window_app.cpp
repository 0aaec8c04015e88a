// The windowed backend: one GTK window holding the WebKitGTK view that shows the
// embedded front end, with the command channel and page events between them.
#include <gtk/gtk.h>

#include <algorithm>
#include <memory>

#include "app/app_builder.hpp"
#include "app/window/main_window.hpp"
#include "app/window/page_events.hpp"
#include "app/window/web_view.hpp"
#include "core/log.hpp"

namespace qs {
namespace {

constexpr std::string_view kCloseRequestedEvent = "window:close-requested";
constexpr std::string_view kFileDropEvent = "window:file-drop";

// Only a WebDriver starts the app this way; every other argument changes nothing.
bool started_by_automation(const std::vector<std::string>& args) {
    return args.size() > 1 && std::find(args.begin() + 1, args.end(), "--automation") != args.end();
}

WebViewHost::Options web_options(const AppContext& context, bool automation) {
    WebViewHost::Options options;
    options.automation = automation;
    options.data_dir = context.app_data_dir() / "webkit";
    options.cache_dir = std::filesystem::path(g_get_user_cache_dir()) / context.config().identifier;
    return options;
}

class WindowApp final : public App {
public:
    WindowApp(AppParts parts, bool automation)
        : parts_(std::move(parts)),
          automation_(automation),
          web_(parts_.assets, *parts_.channel, web_options(*parts_.context, automation)) {
        events_ = std::make_shared<PageEvents>(web_.view());
        parts_.context->set_event_sink(events_);

        MainWindow::Handlers handlers;
        handlers.on_event = [this](WindowEvent& event) { on_window_event(event); };
        handlers.on_files_dropped = [this](std::vector<std::string> paths) {
            json::array list;
            for (auto& path : paths) list.emplace_back(path);
            json::object payload;
            payload["paths"] = std::move(list);
            parts_.context->emit(kFileDropEvent, std::move(payload));
        };
        window_ =
            std::make_unique<MainWindow>(parts_.context->config().window, web_.widget(), std::move(handlers));
        parts_.context->set_window(window_.get());

        // A WebDriver ends its session by closing the view; that ends the app.
        if (automation_)
            g_signal_connect(web_.view(), "close",
                             G_CALLBACK(+[](WebKitWebView*, gpointer) { gtk_main_quit(); }), nullptr);
        web_.load(parts_.context->config().window.url);
    }

    ~WindowApp() override {
        events_->detach();
        parts_.context->set_window(nullptr);
        window_.reset();
    }

    int run() override {
        gtk_main();
        shut_down(parts_);
        return 0;
    }

private:
    void on_window_event(WindowEvent& event) {
        if (parts_.window_event_hook) parts_.window_event_hook(event);
        switch (event.kind()) {
            case WindowEventKind::CloseRequested:
                parts_.context->emit(kCloseRequestedEvent, nullptr);
                break;
            case WindowEventKind::Destroyed:
                gtk_main_quit();
                break;
            default:
                break;
        }
    }

    AppParts parts_;
    bool automation_;
    WebViewHost web_;
    std::shared_ptr<PageEvents> events_;
    std::unique_ptr<MainWindow> window_;
};

}  // namespace

Result<std::unique_ptr<App>> make_app(AppParts parts) {
    prepare_web_processes();
    g_set_prgname("quillsafe");
    g_set_application_name(parts.context->config().window.title.c_str());
    if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open a display for the window");
    bool automation = started_by_automation(parts.context->args());
    return std::unique_ptr<App>(std::make_unique<WindowApp>(std::move(parts), automation));
}

}  // namespace qs
