#pragma once
// Carries the page's command messages from the web view's script message
// handler to the command channel and the answers back.
#include <webkit2/webkit2.h>

#include "channel/channel.hpp"

namespace qs {

// Registers the "quillsafe" handler with reply in the relay's script world of
// `manager`. Every message is the JSON text {id, cmd, args}; the page's promise
// resolves with the answer's JSON text ({id, ok} or {id, err}).
void register_script_channel(WebKitUserContentManager* manager);

// Passes the messages of `view`'s handler to `channel`, while the view shows the
// app's own origin; any other message is dropped with a log line. `channel` must
// outlive the view.
void connect_script_channel(WebKitWebView* view, Channel& channel);

}  // namespace qs
