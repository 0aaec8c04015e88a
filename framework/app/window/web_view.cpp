#include "app/window/web_view.hpp"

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
    // A running animation makes the compositor draw a frame for every screen refresh;
    // with damage tracking it redraws only the changed part (the pulsing dot of an
    // active backup) instead of the whole window.
    set_feature(settings, "UseDamagingInformationForCompositing", true, "every frame redraws the whole window");
}

WebKitUserContentManager* make_content_manager(Channel& channel) {
    WebKitUserContentManager* manager = webkit_user_content_manager_new();
    connect_script_channel(manager, channel);
    std::string source = bridge_script();
    WebKitUserScript* bridge =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, bridge);
    webkit_user_script_unref(bridge);
    return manager;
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

}  // namespace

void prepare_web_processes() {
    // The page is painted on the CPU into the tiles the compositor draws; animations
    // still run in the compositor. Painting through GL keeps a cache of textures,
    // which without a GPU (software GL) sits in main memory: 40 to 70 MiB more for
    // this page, for an app that stays in the background all day and repaints little.
    // The web processes read this once, from the environment they start with; a
    // value the user set wins.
    g_setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", FALSE);
}

std::string app_url(const std::string& page) {
    std::string url(kAppOrigin);
    if (!page.starts_with('/')) url += '/';
    return url + page;
}

WebViewHost::WebViewHost(AssetTable assets, Channel& channel, const Options& options) {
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
    WebKitUserContentManager* manager = make_content_manager(channel);

    GtkWidget* view = GTK_WIDGET(g_object_new(
        WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings, "user-content-manager", manager,
        "is-controlled-by-automation", automation ? TRUE : FALSE, nullptr));
    g_object_unref(settings);
    g_object_unref(manager);
    view_.reset(WEBKIT_WEB_VIEW(g_object_ref_sink(view)));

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
