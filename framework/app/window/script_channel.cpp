#include "app/window/script_channel.hpp"

#include <atomic>
#include <memory>
#include <string>

#include "app/app_origin.hpp"
#include "app/main_loop.hpp"
#include "app/window/bridge_script.hpp"
#include "core/log.hpp"

namespace qs {
namespace {

// One message waiting for its answer. The channel may answer from any thread;
// WebKit objects are only touched on the main thread.
class PendingAnswer {
public:
    PendingAnswer(WebKitScriptMessageReply* reply, JSCContext* js)
        : reply_(webkit_script_message_reply_ref(reply)), js_(JSC_CONTEXT(g_object_ref(js))) {}
    PendingAnswer(const PendingAnswer&) = delete;
    PendingAnswer& operator=(const PendingAnswer&) = delete;

    ~PendingAnswer() {
        // Only reached unanswered if the channel broke its promise; let WebKit reject the call.
        if (WebKitScriptMessageReply* reply = reply_.exchange(nullptr)) {
            JSCContext* js = js_;
            post_to_main([reply, js] {
                webkit_script_message_reply_unref(reply);
                g_object_unref(js);
            });
        }
    }

    // Main thread.
    void send(const std::string& answer) {
        WebKitScriptMessageReply* reply = reply_.exchange(nullptr);
        if (!reply) return;
        JSCValue* value = jsc_value_new_string(js_, answer.c_str());
        webkit_script_message_reply_return_value(reply, value);
        g_object_unref(value);
        webkit_script_message_reply_unref(reply);
        g_object_unref(js_);
    }

private:
    std::atomic<WebKitScriptMessageReply*> reply_;
    JSCContext* js_;
};

struct Receiver {
    WebKitWebView* view;
    Channel* channel;
};

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer data) {
    auto& receiver = *static_cast<Receiver*>(data);
    // Only the app's own page has the relay; should anything else ever post, it gets
    // no answer (the engine answers undefined for us).
    const char* shown = webkit_web_view_get_uri(receiver.view);
    if (!shown || !is_app_address(shown)) {
        log_line("window: dropped a command message from a page outside the app");
        return TRUE;
    }
    auto& channel = *receiver.channel;
    // Anything but a string fails to parse and is answered with an error like any bad message.
    char* text = jsc_value_to_string(value);
    std::string message = text ? text : "";
    g_free(text);
    auto pending = std::make_shared<PendingAnswer>(reply, jsc_value_get_context(value));
    channel.receive(message, [pending](std::string answer) {
        post_to_main([pending, answer = std::move(answer)] { pending->send(answer); });
    });
    return TRUE;
}

}  // namespace

void register_script_channel(WebKitUserContentManager* manager) {
    std::string name(kMessageHandlerName);
    std::string world(kRelayWorldName);
    if (!webkit_user_content_manager_register_script_message_handler_with_reply(manager, name.c_str(),
                                                                                world.c_str()))
        log_line("window: the script message handler `" + name + "` was already registered");
}

void connect_script_channel(WebKitWebView* view, Channel& channel) {
    WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(view);
    std::string signal = "script-message-with-reply-received::" + std::string(kMessageHandlerName);
    auto receiver = std::make_unique<Receiver>(Receiver{view, &channel});
    g_signal_connect_data(manager, signal.c_str(), G_CALLBACK(on_message), receiver.release(),
                          [](gpointer data, GClosure*) { std::unique_ptr<Receiver>(static_cast<Receiver*>(data)); },
                          GConnectFlags{});
}

}  // namespace qs
