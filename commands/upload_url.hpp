#pragma once
// The upload's URLs: the one the page passes and the targets of redirects.
// Only http and https URLs are requested; user information is never sent.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "commands/client_error.hpp"

namespace qs {

struct RequestUrl {
    std::string scheme;  // "http" or "https"
    std::string host;    // lower case; an IPv6 address keeps its brackets
    int port = 0;        // the port connected to
    bool default_port = true;
    std::string serialized;  // normalised, fragment kept: used in error texts
    std::string target;      // without fragment: what is requested

    // The host header: the host, and ":" with the port when it is not the scheme's default.
    std::string host_header() const;
};

struct UrlRefusal {
    ClientError error;  // a builder error
    // A URL with a host but another scheme is refused only when the request is
    // sent, after its header values have been checked; every other refusal
    // happens at once.
    bool when_sending = false;
};

std::expected<RequestUrl, UrlRefusal> parse_request_url(std::string_view text);

// The absolute URL a location header points at, resolved against `base`, or
// nothing when it is not usable (not UTF-8, cannot be parsed).
std::optional<std::string> resolve_location(const RequestUrl& base, std::string_view location);

}  // namespace qs
