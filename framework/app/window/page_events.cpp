#include "app/window/page_events.hpp"

#include "app/main_loop.hpp"
#include "app/window/bridge_script.hpp"

namespace qs {

void PageEvents::emit(std::string message) {
    post_to_main([self = shared_from_this(), message = std::move(message)] {
        if (!self->view_) return;
        std::string script = dispatch_event_script(message);
        webkit_web_view_evaluate_javascript(self->view_, script.c_str(), static_cast<gssize>(script.size()),
                                            nullptr, nullptr, nullptr, nullptr, nullptr);
    });
}

}  // namespace qs
