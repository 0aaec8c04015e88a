#pragma once
// Events from the host to the page ({event, payload}), from any thread.
#include <webkit2/webkit2.h>

#include <memory>

#include "app/context.hpp"

namespace qs {

class PageEvents final : public EventSink, public std::enable_shared_from_this<PageEvents> {
public:
    explicit PageEvents(WebKitWebView* view) : view_(view) {}

    // Any thread: hops to the main thread, then hands the message to the page's subscribers.
    void emit(std::string message) override;
    // Main thread: events still on their way after this are dropped.
    void detach() { view_ = nullptr; }

private:
    WebKitWebView* view_;  // main thread only
};

}  // namespace qs
