// The floor for the idle benchmark: a bare WebKitGTK window of the app's size showing
// a static page, with the web process sandbox on as in the app. Runs until killed.
// usage: idle_bare_view [x y [no-compositing]]   (where to place the window, the system
//        places it without; no-compositing draws the page as the app does)
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr const char* kPage =
    "<!doctype html><html><head><meta charset=utf-8><title>Bare</title></head>"
    "<body style=\"font-family: sans-serif\"><h1>A static page</h1>"
    "<p>Nothing here runs a script, a timer or an animation.</p></body></html>";

}  // namespace

int main(int argc, char** argv) {
    if (!gtk_init_check(nullptr, nullptr)) {
        std::fprintf(stderr, "bare_view: no display\n");
        return 1;
    }
    WebKitWebContext* context = webkit_web_context_new();
    webkit_web_context_set_sandbox_enabled(context, TRUE);
    WebKitSettings* settings = webkit_settings_new();
    if (argc == 4 && std::strcmp(argv[3], "no-compositing") == 0)
        webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    GtkWidget* view =
        GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings, nullptr));
    g_object_unref(settings);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Bare");
    gtk_window_set_default_size(GTK_WINDOW(window), 850, 700);
    if (argc >= 3) gtk_window_move(GTK_WINDOW(window), std::atoi(argv[1]), std::atoi(argv[2]));
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(window);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, "http://localhost/");
    gtk_main();
    g_object_unref(context);
    return 0;
}
