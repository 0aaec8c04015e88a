// A second start of the window app hands over to the one already running, through the
// session bus: both ask for the same application id, the bus gives it to one of them,
// and the other only asks that one to show its window. The id is made from the app
// folder, so apps on different folders (several data homes, tests) stay apart. Without
// a session bus every start is the first to the bus; the folder's lock then still
// keeps a second app out.
#include <gio/gio.h>

#include <filesystem>

#include "app/app_builder.hpp"
#include "app/window/gobject_ptr.hpp"
#include "core/log.hpp"

namespace qs {
namespace {

std::string application_id(const AppContext& context) {
    std::error_code ec;
    std::filesystem::path folder = std::filesystem::canonical(context.app_data_dir(), ec);
    if (ec) folder = context.app_data_dir().lexically_normal();
    gchar* digest = g_compute_checksum_for_string(G_CHECKSUM_SHA256, folder.c_str(), -1);
    std::string id = context.config().identifier + ".folder_" + std::string(digest, 32);
    g_free(digest);
    return id;
}

class BusPresence final : public AppPresence {
public:
    explicit BusPresence(GObjectPtr<GApplication> application) : application_(std::move(application)) {}

private:
    GObjectPtr<GApplication> application_;
};

void on_activate(GApplication*, gpointer context) {
    // Shown and raised, as if it had never been closed.
    if (Window* window = static_cast<AppContext*>(context)->window()) window->show();
}

}  // namespace

Result<bool> hand_over_to_running_app(AppParts& parts) {
    std::string id = application_id(*parts.context);
    if (!g_application_id_is_valid(id.c_str())) return fail("`" + id + "` is no valid application id");
    GObjectPtr<GApplication> application(g_application_new(id.c_str(), G_APPLICATION_DEFAULT_FLAGS));
    GError* error = nullptr;
    if (!g_application_register(application.get(), nullptr, &error)) {
        log_line(std::string("window: a later start cannot hand over to this one: ") + error->message);
        g_error_free(error);
        return false;
    }
    if (g_application_get_is_remote(application.get())) {
        g_application_activate(application.get());
        // The request goes out before this process ends.
        if (GDBusConnection* bus = g_application_get_dbus_connection(application.get()))
            g_dbus_connection_flush_sync(bus, nullptr, nullptr);
        return true;
    }
    g_signal_connect(application.get(), "activate", G_CALLBACK(on_activate), parts.context.get());
    parts.presence = std::make_unique<BusPresence>(std::move(application));
    return false;
}

}  // namespace qs
