#pragma once
// The main thread runs a GLib main loop in both the windowed app and the stdio host.
#include <functional>

namespace qs {

// Runs `task` on the main thread (soon, never inline). Safe from any thread.
void post_to_main(std::function<void()> task);

}  // namespace qs
