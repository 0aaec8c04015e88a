#include "app/window/bridge_script.hpp"

namespace qs {
namespace {

// The handler object is captured at document start, so page code that later
// replaces `window.webkit` cannot intercept the channel.
constexpr std::string_view kBridgeHead = R"JS((() => {
  "use strict";
  const handler = window.webkit.messageHandlers[)JS";

constexpr std::string_view kBridgeBody = R"JS(];
  const subscribers = new Set();
  const lock = (name, value) =>
    Object.defineProperty(window, name, { value, writable: false, configurable: false, enumerable: false });
  lock("__QUILLSAFE__", Object.freeze({
    post(text) {
      return handler.postMessage(String(text));
    },
    subscribe(listener) {
      if (typeof listener !== "function") throw new TypeError("subscribe needs a function");
      const entry = (message) => listener(message);
      subscribers.add(entry);
      return () => { subscribers.delete(entry); };
    },
  }));
  lock("__QUILLSAFE_DISPATCH__", (message) => {
    for (const entry of Array.from(subscribers)) {
      try { entry(message); } catch (error) { console.error(error); }
    }
  });
})();
)JS";

}  // namespace

std::string bridge_script() {
    std::string script(kBridgeHead);
    script += '"';
    script += kMessageHandlerName;
    script += '"';
    script += kBridgeBody;
    return script;
}

std::string dispatch_event_script(std::string_view message_json) {
    // JSON text is a valid JavaScript expression, so it can be passed as it is.
    std::string script = "window.__QUILLSAFE_DISPATCH__(";
    script += message_json;
    script += ");";
    return script;
}

}  // namespace qs
