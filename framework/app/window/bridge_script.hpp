#pragma once
// The page side of the window transport, injected before any page script runs.
//
// Only the app's own top-level page gets the bridge. The script message handler
// lives in a script world of its own, which page code (the app's, any sub-frame's,
// any other origin's) cannot enter; a relay script in that world, injected only
// into the app's top frame, passes the page's calls on and the answers and events
// back, as DOM events of the shared document.
#include <string>
#include <string_view>

namespace qs {

// Name of the script message handler the relay posts to.
inline constexpr std::string_view kMessageHandlerName = "quillsafe";
// The script world that holds the handler and the relay.
inline constexpr std::string_view kRelayWorldName = "quillsafe-relay";

// Source of the page's bridge (page world): defines `window.__QUILLSAFE__`
// ({post, subscribe}), non-writable and non-configurable.
std::string bridge_script();

// Source of the relay (relay world): carries calls to the handler and defines the
// event dispatcher the host calls in that world.
std::string relay_script();

// A script (for the relay world) that hands one event message ({event, payload} as
// JSON text) to the page.
std::string dispatch_event_script(std::string_view message_json);

}  // namespace qs
