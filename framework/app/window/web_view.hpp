#pragma once
// The web context and the main web view: the app's own scheme, the command
// channel, the bridge script, the settings the app relies on, and automation.
#include <webkit2/webkit2.h>

#include <filesystem>
#include <string>

#include "app/assets.hpp"
#include "app/window/gobject_ptr.hpp"
#include "channel/channel.hpp"

namespace qs {

class WebViewHost {
public:
    struct Options {
        bool automation = false;          // started by a WebDriver (argument --automation)
        std::filesystem::path data_dir;   // the page's storage (local storage, IndexedDB)
        std::filesystem::path cache_dir;  // the engine's caches
    };
    // `channel` must outlive this object.
    WebViewHost(AssetTable assets, Channel& channel, const Options& options);
    ~WebViewHost();
    WebViewHost(const WebViewHost&) = delete;
    WebViewHost& operator=(const WebViewHost&) = delete;

    WebKitWebView* view() const { return view_.get(); }
    GtkWidget* widget() const { return GTK_WIDGET(view_.get()); }
    // Loads `page` (relative to the app's origin) into the view.
    void load(const std::string& page);

private:
    GObjectPtr<WebKitWebContext> context_;
    GObjectPtr<WebKitWebView> view_;
};

// Settings of the web processes the app starts that only their environment carries.
// Call once before any web view is made, while no other thread reads the environment.
void prepare_web_processes();

// The absolute address of a page of the app ("index.html" gives "quillsafe://localhost/index.html").
std::string app_url(const std::string& page);

}  // namespace qs
