#pragma once
// Carries the page's command messages from the web view's script message
// handler to the command channel and the answers back.
#include <webkit2/webkit2.h>

#include "channel/channel.hpp"

namespace qs {

// Registers the "quillsafe" handler with reply on `manager`. Every message is the
// JSON text {id, cmd, args}; the page's promise resolves with the answer's JSON
// text ({id, ok} or {id, err}). `channel` must outlive the manager.
void connect_script_channel(WebKitUserContentManager* manager, Channel& channel);

}  // namespace qs
