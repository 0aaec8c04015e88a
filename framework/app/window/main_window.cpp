#include "app/window/main_window.hpp"

#include <memory>
#include <utility>

#include "app/window/gobject_ptr.hpp"
#include "app/window/window_icon.hpp"

namespace qs {

MainWindow::MainWindow(const WindowConfig& config, GtkWidget* content, Handlers handlers)
    : label_(config.label), window_(gtk_window_new(GTK_WINDOW_TOPLEVEL)), handlers_(std::move(handlers)) {
    GtkWindow* window = GTK_WINDOW(window_);
    gtk_window_set_title(window, config.title.c_str());
    // The size of the content; the system places the window.
    gtk_window_set_default_size(window, static_cast<int>(config.width), static_cast<int>(config.height));
    gtk_window_set_position(window, config.centered ? GTK_WIN_POS_CENTER : GTK_WIN_POS_NONE);
    gtk_window_set_resizable(window, config.resizable);
    gtk_window_set_decorated(window, config.decorated);
    GObjectPtr<GdkPixbuf> icon(make_window_icon());
    gtk_window_set_icon(window, icon.get());

    gtk_container_add(GTK_CONTAINER(window_), content);
    if (config.file_drop_enabled) accept_file_drops(content);

    g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
    g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
    g_signal_connect(window_, "focus-in-event", G_CALLBACK(on_focus_in), this);
    g_signal_connect(window_, "focus-out-event", G_CALLBACK(on_focus_out), this);

    gtk_widget_show_all(content);
    if (config.visible) {
        gtk_widget_show(window_);
        if (config.focused) gtk_window_present(window);
    }
}

MainWindow::~MainWindow() {
    if (!window_) return;
    g_signal_handlers_disconnect_by_data(window_, this);
    gtk_widget_destroy(window_);
}

// After the window is destroyed (only while the app ends) these do nothing.
void MainWindow::show() {
    if (!window_) return;
    gtk_widget_show(window_);
    gtk_window_present(GTK_WINDOW(window_));
}

void MainWindow::hide() {
    if (window_) gtk_widget_hide(window_);
}

void MainWindow::minimize() {
    if (window_) gtk_window_iconify(GTK_WINDOW(window_));
}

bool MainWindow::visible() const {
    return window_ && gtk_widget_get_visible(window_);
}

void MainWindow::pick_folder(const std::string& title, const std::optional<std::string>& start,
                             std::function<void(std::optional<std::string>)> done) {
    GtkFileChooserNative* dialog =
        gtk_file_chooser_native_new(title.c_str(), window_ ? GTK_WINDOW(window_) : nullptr,
                                    GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    if (start) gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), start->c_str());

    using Done = std::function<void(std::optional<std::string>)>;
    auto callback = std::make_unique<Done>(std::move(done));
    g_signal_connect_data(
        dialog, "response", G_CALLBACK(+[](GtkNativeDialog* native, gint response, gpointer data) {
            std::optional<std::string> chosen;
            if (response == GTK_RESPONSE_ACCEPT) {
                if (char* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(native))) {
                    chosen = path;
                    g_free(path);
                }
            }
            // Answer once, even if the dialog responds again.
            auto answer = std::exchange(*static_cast<Done*>(data), nullptr);
            if (answer) answer(std::move(chosen));
            g_object_unref(native);  // the reference taken when the dialog was made
        }),
        callback.release(), [](gpointer data, GClosure*) { std::unique_ptr<Done>(static_cast<Done*>(data)); },
        GConnectFlags{});
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

void MainWindow::notify(WindowEvent& event) {
    if (handlers_.on_event) handlers_.on_event(event);
}

gboolean MainWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
    auto& window = *static_cast<MainWindow*>(self);
    WindowEvent event(WindowEventKind::CloseRequested, window);
    window.notify(event);
    return event.close_prevented() ? TRUE : FALSE;
}

void MainWindow::on_destroy(GtkWidget*, gpointer self) {
    auto& window = *static_cast<MainWindow*>(self);
    WindowEvent event(WindowEventKind::Destroyed, window);
    window.window_ = nullptr;
    window.notify(event);
}

gboolean MainWindow::on_focus_in(GtkWidget*, GdkEvent*, gpointer self) {
    auto& window = *static_cast<MainWindow*>(self);
    WindowEvent event(WindowEventKind::Focused, window);
    window.notify(event);
    return FALSE;
}

gboolean MainWindow::on_focus_out(GtkWidget*, GdkEvent*, gpointer self) {
    auto& window = *static_cast<MainWindow*>(self);
    WindowEvent event(WindowEventKind::Blurred, window);
    window.notify(event);
    return FALSE;
}

void MainWindow::accept_file_drops(GtkWidget* content) {
    // Files dropped anywhere on the window, the web view included, go to the
    // window's own handler instead of the page's drop handling.
    static GtkTargetEntry targets[] = {{const_cast<gchar*>("text/uri-list"), 0, 0}};
    gtk_drag_dest_unset(content);
    gtk_drag_dest_set(window_, GTK_DEST_DEFAULT_ALL, targets, 1, GDK_ACTION_COPY);
    g_signal_connect(window_, "drag-data-received", G_CALLBACK(on_drop), this);
}

void MainWindow::on_drop(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData* data, guint, guint,
                         gpointer self) {
    auto& window = *static_cast<MainWindow*>(self);
    std::vector<std::string> paths;
    if (gchar** uris = gtk_selection_data_get_uris(data)) {
        for (gchar** uri = uris; *uri; ++uri) {
            if (gchar* path = g_filename_from_uri(*uri, nullptr, nullptr)) {
                paths.emplace_back(path);
                g_free(path);
            }
        }
        g_strfreev(uris);
    }
    if (!paths.empty() && window.handlers_.on_files_dropped)
        window.handlers_.on_files_dropped(std::move(paths));
}

}  // namespace qs
