#include "host/hide_on_close_request.hpp"

namespace qs {

void hide_on_close_request(WindowEvent& event) {
    if (event.kind() != WindowEventKind::CloseRequested) return;
    event.window().hide();
    event.prevent_close();
}

}  // namespace qs
