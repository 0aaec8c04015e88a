#pragma once
// A failure of the upload's HTTP exchange, described the way the page sees it
// after "Failed to send request: ": the kind, " for url (…)" when it concerns a
// URL, and ": " with the cause when there is one.
#include <optional>
#include <string>

namespace qs {

struct ClientError {
    enum class Kind { builder, request, redirect };

    Kind kind = Kind::request;
    std::optional<std::string> url;
    std::string cause;

    std::string description() const {
        std::string text;
        switch (kind) {
            case Kind::builder:
                text = "builder error";
                break;
            case Kind::request:
                text = "error sending request";
                break;
            case Kind::redirect:
                text = "error following redirect";
                break;
        }
        if (url) text += " for url (" + *url + ")";
        if (!cause.empty()) text += ": " + cause;
        return text;
    }
};

}  // namespace qs
