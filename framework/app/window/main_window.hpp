#pragma once
// The application window: a GTK top-level holding the web view.
#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <vector>

#include "app/config.hpp"
#include "app/window.hpp"

namespace qs {

class MainWindow final : public Window {
public:
    struct Handlers {
        // Every window event; a CloseRequested event left unprevented lets the window close.
        std::function<void(WindowEvent&)> on_event;
        // Local paths of files dropped on the window.
        std::function<void(std::vector<std::string>)> on_files_dropped;
    };

    // `content` (the web view) is added to the window. Main thread.
    MainWindow(const WindowConfig& config, GtkWidget* content, Handlers handlers);
    ~MainWindow() override;
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    const std::string& label() const override { return label_; }
    void show() override;
    void hide() override;
    void minimize() override;
    bool visible() const override;
    void pick_folder(const std::string& title, const std::optional<std::string>& start,
                     std::function<void(std::optional<std::string>)> done) override;

private:
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
    static void on_destroy(GtkWidget*, gpointer self);
    static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer self);
    static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer self);
    static void on_drop(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData*, guint, guint,
                        gpointer self);

    void notify(WindowEvent& event);
    void accept_file_drops(GtkWidget* content);

    std::string label_;
    GtkWidget* window_;  // destroyed with this object
    Handlers handlers_;
};

}  // namespace qs
