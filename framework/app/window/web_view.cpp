#include "app/window/web_view.hpp"

#include <sys/stat.h>

#include <cstring>

#include "app/window/asset_scheme.hpp"
#include "app/window/bridge_script.hpp"
#include "app/window/script_channel.hpp"
#include "core/log.hpp"

namespace qs {
namespace {

constexpr const char* kAutomationAppName = "Quillsafe";

// Sets a WebKit feature found by its identifier; says so when this WebKit lacks it.
void set_feature(WebKitSettings* settings, const char* identifier, bool enabled, const char* without_it) {
    WebKitFeatureList* features = webkit_settings_get_all_features();
    bool found = false;
    for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
        WebKitFeature* feature = webkit_feature_list_get(features, i);
        if (std::strcmp(webkit_feature_get_identifier(feature), identifier) == 0) {
            webkit_settings_set_feature_enabled(settings, feature, enabled ? TRUE : FALSE);
            found = true;
        }
    }
    webkit_feature_list_unref(features);
    if (!found) log_line(std::string("window: WebKit has no feature ") + identifier + "; " + without_it);
}

void configure(WebKitSettings* settings) {
    // The queue and the folder watchers poll with page timers, which must keep their
    // rate while the window is hidden.
    set_feature(settings, "HiddenPageDOMTimerThrottling", false, "page timers slow down while hidden");
    // Without compositing the engine repaints only what changed and the view redraws
    // only that part of the window. With it, under GTK 3 the view redraws the whole
    // window for every frame the compositor draws, however small the change: the
    // active backup's pulsing dot cost a full-window repaint 60 times a second.
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

// The bridge and its relay go only into the top frame, and only while it shows the
// app's origin. `world` null is the page's own world.
void add_top_frame_script(WebKitUserContentManager* manager, const std::string& source, const char* world) {
    std::string app_pages = std::string(kAppOrigin) + "/*";
    const gchar* const allow[] = {app_pages.c_str(), nullptr};
    constexpr auto frames = WEBKIT_USER_CONTENT_INJECT_TOP_FRAME;
    constexpr auto when = WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START;
    WebKitUserScript* script = world ? webkit_user_script_new_for_world(source.c_str(), frames, when, world, allow, nullptr)
                                     : webkit_user_script_new(source.c_str(), frames, when, allow, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
}

WebKitUserContentManager* make_content_manager() {
    WebKitUserContentManager* manager = webkit_user_content_manager_new();
    register_script_channel(manager);
    std::string relay_world(kRelayWorldName);
    add_top_frame_script(manager, relay_script(), relay_world.c_str());
    add_top_frame_script(manager, bridge_script(), nullptr);
    return manager;
}

// Where a refused address leads, for the log: its scheme and host, never its path
// or query (which may carry a token).
std::string origin_for_log(const char* uri) {
    GUri* parsed = uri ? g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr) : nullptr;
    if (!parsed) return "an unreadable address";
    std::string origin = g_uri_get_scheme(parsed);
    origin += ':';
    if (const char* host = g_uri_get_host(parsed)) {
        origin += "//";
        origin += host;
        if (int port = g_uri_get_port(parsed); port >= 0) origin += ":" + std::to_string(port);
    }
    g_uri_unref(parsed);
    return origin;
}

// The view shows the app's own pages and nothing else, in any frame; it opens no
// windows. The page hands addresses meant for the browser to the shell service.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri && is_app_address(uri)) return FALSE;
    log_line(std::string("window: refused ") +
             (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ? "a new window for " : "to show ") +
             origin_for_log(uri) + ": the window shows only the app's own pages");
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

// A WebDriver session drives the main view; it never gets a view of its own.
void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer view) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, kAutomationAppName);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view",
                     G_CALLBACK(+[](WebKitAutomationSession*, gpointer main_view) -> WebKitWebView* {
                         return WEBKIT_WEB_VIEW(main_view);
                     }),
                     view);
}

// WebKit's network process keeps the page's storage below the app folder and makes
// its folders with the file mode mask it inherits when it is launched, which happens
// while the context and the view are made. Launched with an owner-only mask, it keeps
// everything it creates there owner-only. Nothing else creates files at this point of
// the start; should the engine relaunch that process later, the start after repairs
// what it made (the app folder itself stays owner-only all along).
class OwnerOnlyWhileLaunching {
public:
    OwnerOnlyWhileLaunching() : saved_(::umask(077)) {}
    ~OwnerOnlyWhileLaunching() { ::umask(saved_); }
    OwnerOnlyWhileLaunching(const OwnerOnlyWhileLaunching&) = delete;
    OwnerOnlyWhileLaunching& operator=(const OwnerOnlyWhileLaunching&) = delete;

private:
    mode_t saved_;
};

}  // namespace

void prepare_web_processes() {
    // Whatever the engine still draws through GL (the view itself draws without
    // compositing) is drawn on the CPU: GL keeps a cache of textures, which without a
    // GPU (software GL) sits in main memory, for an app that stays in the background
    // all day and repaints little. The web processes read this once, from the
    // environment they start with; a value the user set wins.
    g_setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", FALSE);
}

std::string app_url(const std::string& page) {
    std::string url(kAppOrigin);
    if (!page.starts_with('/')) url += '/';
    return url + page;
}

WebViewHost::WebViewHost(AssetTable assets, Channel& channel, const Options& options) {
    OwnerOnlyWhileLaunching owner_only;
    // The page's storage lives beside the app's other data, not in a folder named after the binary.
    GObjectPtr<WebKitWebsiteDataManager> data(
        webkit_website_data_manager_new("base-data-directory", options.data_dir.c_str(),
                                        "base-cache-directory", options.cache_dir.c_str(), nullptr));
    context_.reset(webkit_web_context_new_with_website_data_manager(data.get()));
    WebKitWebContext* context = context_.get();
    // One page for the app's whole life: no back-forward cache, and the smallest memory cache.
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    // Confines the web process: the page reaches files and the network only through the host.
    webkit_web_context_set_sandbox_enabled(context, TRUE);
    install_asset_scheme(context, assets);
    bool automation = options.automation;
    if (automation) webkit_web_context_set_automation_allowed(context, TRUE);

    WebKitSettings* settings = webkit_settings_new();
    configure(settings);
    WebKitUserContentManager* manager = make_content_manager();

    GtkWidget* view = GTK_WIDGET(g_object_new(
        WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings, "user-content-manager", manager,
        "is-controlled-by-automation", automation ? TRUE : FALSE, nullptr));
    g_object_unref(settings);
    g_object_unref(manager);
    view_.reset(WEBKIT_WEB_VIEW(g_object_ref_sink(view)));
    connect_script_channel(view_.get(), channel);
    g_signal_connect(view_.get(), "decide-policy", G_CALLBACK(on_decide_policy), nullptr);

    if (automation)
        g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), view_.get());
}

WebViewHost::~WebViewHost() {
    if (context_) g_signal_handlers_disconnect_by_data(context_.get(), view_.get());
}

void WebViewHost::load(const std::string& page) {
    webkit_web_view_load_uri(view_.get(), app_url(page).c_str());
}

}  // namespace qs
