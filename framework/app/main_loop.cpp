#include "app/main_loop.hpp"

#include <glib.h>

#include <memory>

namespace qs {

void post_to_main(std::function<void()> task) {
    using Task = std::function<void()>;
    // GLib owns the task until the idle source has run and been destroyed.
    auto boxed = std::make_unique<Task>(std::move(task));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<Task*>(data))();
            return G_SOURCE_REMOVE;
        },
        boxed.release(), [](gpointer data) { std::unique_ptr<Task>(static_cast<Task*>(data)); });
}

}  // namespace qs
