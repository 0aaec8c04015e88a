// A small window that offers the files named on its command line as a drag
// source (text/uri-list), for tests that drop files on the app window with the
// pointer. Prints its window id once shown; ends when the drag has ended.
// Usage: drag-files <file>...
#include <gtk/gtk.h>
#include <gdk/gdkx.h>
#include <stdio.h>

static gchar** uris;

static void give_uris(GtkWidget* widget, GdkDragContext* context, GtkSelectionData* data, guint info, guint time,
                      gpointer unused) {
    (void)widget, (void)context, (void)info, (void)time, (void)unused;
    gtk_selection_data_set_uris(data, uris);
}

static gboolean announce(gpointer window) {
    printf("%lu\n", (unsigned long)GDK_WINDOW_XID(gtk_widget_get_window(GTK_WIDGET(window))));
    fflush(stdout);
    return G_SOURCE_REMOVE;
}

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: %s <file>...\n", argv[0]);
        return 2;
    }
    gtk_init(&argc, &argv);
    uris = g_new0(gchar*, argc);
    for (int i = 1; i < argc; ++i) uris[i - 1] = g_filename_to_uri(argv[i], NULL, NULL);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "drag-files");
    gtk_window_set_default_size(GTK_WINDOW(window), 120, 120);
    gtk_window_move(GTK_WINDOW(window), 1000, 800);
    GtkWidget* box = gtk_event_box_new();
    gtk_container_add(GTK_CONTAINER(window), box);
    static GtkTargetEntry targets[] = {{"text/uri-list", 0, 0}};
    gtk_drag_source_set(box, GDK_BUTTON1_MASK, targets, 1, GDK_ACTION_COPY);
    g_signal_connect(box, "drag-data-get", G_CALLBACK(give_uris), NULL);
    g_signal_connect(box, "drag-end", G_CALLBACK(gtk_main_quit), NULL);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    gtk_widget_show_all(window);
    g_idle_add(announce, window);
    gtk_main();
    g_strfreev(uris);
    return 0;
}
