// The floor under the app's command channel: a WebKitGTK view whose script
// message handler (with reply) returns each message text at once, measured by the
// same page script as the app. Prints one JSON line with the results.
// usage: channel_echo <measure.js> <sequential calls> <concurrent calls> <rounds>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace {

gboolean echo(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
    char* text = jsc_value_to_string(value);
    JSCValue* answer = jsc_value_new_string(jsc_value_get_context(value), text);
    webkit_script_message_reply_return_value(reply, answer);
    g_object_unref(answer);
    g_free(text);
    return TRUE;
}

gboolean result(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
    char* text = jsc_value_to_string(value);
    std::printf("%s\n", text);
    std::fflush(stdout);
    g_free(text);
    JSCValue* done = jsc_value_new_null(jsc_value_get_context(value));
    webkit_script_message_reply_return_value(reply, done);
    g_object_unref(done);
    gtk_main_quit();
    return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s <measure.js> <sequential> <concurrent> <rounds>\n", argv[0]);
        return 2;
    }
    std::ifstream file(argv[1]);
    std::stringstream measure;
    measure << file.rdbuf();
    if (!file || measure.str().empty()) {
        std::fprintf(stderr, "channel_echo: cannot read %s\n", argv[1]);
        return 2;
    }
    if (!gtk_init_check(nullptr, nullptr)) {
        std::fprintf(stderr, "channel_echo: no display\n");
        return 1;
    }

    WebKitUserContentManager* manager = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, "echo", nullptr);
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, "result", nullptr);
    g_signal_connect(manager, "script-message-with-reply-received::echo", G_CALLBACK(echo), nullptr);
    g_signal_connect(manager, "script-message-with-reply-received::result", G_CALLBACK(result), nullptr);

    WebKitWebContext* context = webkit_web_context_new();
    webkit_web_context_set_sandbox_enabled(context, TRUE);  // as in the app
    GtkWidget* view = GTK_WIDGET(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", manager, nullptr));
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 400, 300);
    gtk_container_add(GTK_CONTAINER(window), view);
    gtk_widget_show_all(window);

    std::string page = "<!doctype html><script>" + measure.str() +
                       "\nconst handlers = window.webkit.messageHandlers;"
                       "\nmeasureRoundTrips((text) => handlers.echo.postMessage(text), { sequential: " +
                       argv[2] + ", concurrent: " + argv[3] + ", rounds: " + argv[4] +
                       " }).then((r) => handlers.result.postMessage(JSON.stringify(r)),"
                       " (e) => handlers.result.postMessage(JSON.stringify({ error: String(e) })));</script>";
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), page.c_str(), "http://localhost/");
    gtk_main();

    gtk_widget_destroy(window);
    g_object_unref(context);
    g_object_unref(manager);
    return 0;
}
