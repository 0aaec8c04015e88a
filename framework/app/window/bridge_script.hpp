#pragma once
// The page side of the window transport, injected before any page script runs.
#include <string>
#include <string_view>

namespace qs {

// Name of the script message handler the bridge posts to.
inline constexpr std::string_view kMessageHandlerName = "quillsafe";

// Source of the bridge: defines `window.__QUILLSAFE__` ({post, subscribe}) and the
// event dispatcher, both non-writable and non-configurable.
std::string bridge_script();

// A script that hands one event message ({event, payload} as JSON text) to the page.
std::string dispatch_event_script(std::string_view message_json);

}  // namespace qs
