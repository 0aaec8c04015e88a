#pragma once
#include "app/window.hpp"

namespace qs {

// The window-event hook: a close request hides the window and cancels the close,
// so the page, its timers and the services keep running.
void hide_on_close_request(WindowEvent& event);

}  // namespace qs
