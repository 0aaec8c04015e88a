#include "app/window/bridge_script.hpp"

#include "core/json.hpp"

namespace qs {
namespace {

// Calls, answers and events cross between the two worlds as DOM events whose detail
// is a string; only strings are passed, so nothing depends on how objects cross.
//   call:   "<n>:<message>"
//   answer: "<n>:1<answer>" or "<n>:0<error text>"
//   event:  "<event message>"
constexpr std::string_view kCallEvent = "quillsafe-call";
constexpr std::string_view kAnswerEvent = "quillsafe-answer";
constexpr std::string_view kPageEvent = "quillsafe-event";

// What the page relies on is captured at document start, so page code that later
// replaces a global cannot intercept the channel.
constexpr std::string_view kBridge = R"JS((() => {
  "use strict";
  const target = window;
  const listen = EventTarget.prototype.addEventListener;
  const send = EventTarget.prototype.dispatchEvent;
  const Custom = CustomEvent;
  const waiting = new Map();
  const subscribers = new Set();
  let next = 0;
  listen.call(target, "@ANSWER@", (event) => {
    const detail = event.detail;
    if (typeof detail !== "string") return;
    const colon = detail.indexOf(":");
    const n = Number(detail.slice(0, colon));
    const call = waiting.get(n);
    if (!call) return;
    waiting.delete(n);
    const text = detail.slice(colon + 2);
    if (detail[colon + 1] === "1") call.resolve(text);
    else call.reject(new Error(text));
  });
  listen.call(target, "@EVENT@", (event) => {
    if (typeof event.detail !== "string") return;
    const message = JSON.parse(event.detail);
    for (const entry of Array.from(subscribers)) {
      try { entry(message); } catch (error) { console.error(error); }
    }
  });
  Object.defineProperty(window, "__QUILLSAFE__", {
    value: Object.freeze({
      post(text) {
        return new Promise((resolve, reject) => {
          const n = next++;
          waiting.set(n, { resolve, reject });
          send.call(target, new Custom("@CALL@", { detail: n + ":" + String(text) }));
        });
      },
      subscribe(listener) {
        if (typeof listener !== "function") throw new TypeError("subscribe needs a function");
        const entry = (message) => listener(message);
        subscribers.add(entry);
        return () => { subscribers.delete(entry); };
      },
    }),
    writable: false, configurable: false, enumerable: false,
  });
})();
)JS";

// Runs in the relay world, where page code never runs.
constexpr std::string_view kRelay = R"JS((() => {
  "use strict";
  const handler = window.webkit.messageHandlers["@HANDLER@"];
  const answer = (n, flag, text) =>
    window.dispatchEvent(new CustomEvent("@ANSWER@", { detail: n + ":" + flag + text }));
  window.addEventListener("@CALL@", (event) => {
    const detail = event.detail;
    if (typeof detail !== "string") return;
    const colon = detail.indexOf(":");
    const n = detail.slice(0, colon);
    handler.postMessage(detail.slice(colon + 1)).then(
      (text) => answer(n, "1", String(text)),
      (error) => answer(n, "0", String(error instanceof Error ? error.message : error)));
  });
  window.__QUILLSAFE_DISPATCH__ = (text) =>
    window.dispatchEvent(new CustomEvent("@EVENT@", { detail: text }));
})();
)JS";

void replace_all(std::string& text, std::string_view what, std::string_view with) {
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
}

std::string fill_in(std::string_view source) {
    std::string script(source);
    replace_all(script, "@CALL@", kCallEvent);
    replace_all(script, "@ANSWER@", kAnswerEvent);
    replace_all(script, "@EVENT@", kPageEvent);
    replace_all(script, "@HANDLER@", kMessageHandlerName);
    return script;
}

}  // namespace

std::string bridge_script() { return fill_in(kBridge); }

std::string relay_script() { return fill_in(kRelay); }

std::string dispatch_event_script(std::string_view message_json) {
    // Handed over as a string: the page parses it in its own world.
    return "window.__QUILLSAFE_DISPATCH__(" + json::serialize(json::string(message_json)) + ");";
}

}  // namespace qs
