#include "app/window/page_events.hpp"

#include "app/main_loop.hpp"
#include "app/window/bridge_script.hpp"

namespace qs {

void PageEvents::emit(std::string message) {
    post_to_main([self = shared_from_this(), message = std::move(message)] {
        if (!self->view_) return;
        std::string script = dispatch_event_script(message);
        // Run in the relay's world, which exists only in the app's own top-level page.
        std::string world(kRelayWorldName);
        webkit_web_view_evaluate_javascript(self->view_, script.c_str(), static_cast<gssize>(script.size()),
                                            world.c_str(), nullptr, nullptr, nullptr, nullptr);
    });
}

}  // namespace qs
