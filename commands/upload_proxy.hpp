#pragma once
// Which proxy, if any, an upload request goes through. Only the environment is
// consulted: ALL_PROXY/all_proxy for both schemes, HTTP_PROXY/http_proxy for
// http URLs (ignored when REQUEST_METHOD is set, i.e. when running as a CGI
// script, where HTTP_PROXY may come from a request header), HTTPS_PROXY/
// https_proxy for https URLs; a scheme's own variable goes before ALL_PROXY, the
// upper-case name before the lower-case one. NO_PROXY/no_proxy lists hosts that
// are reached directly. https URLs go through the proxy by a CONNECT tunnel.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "commands/upload_url.hpp"

namespace qs {

using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

// The proxy variables, without NO_PROXY.
struct ProxyVariables {
    std::optional<std::string> for_http;   // a proxy URL for http requests
    std::optional<std::string> for_https;  // a proxy URL for https requests
};

ProxyVariables read_proxy_variables(const EnvLookup& env);

// Read from the process environment once, by the first upload.
const ProxyVariables& process_proxy_variables();

// NO_PROXY, else no_proxy; read for every upload.
std::optional<std::string> read_no_proxy(const EnvLookup& env);

// Comma-separated entries: "*", domains (also matching their subdomains; a
// leading dot is allowed), IP addresses and CIDR networks.
bool no_proxy_matches(std::string_view no_proxy, std::string_view host);

// The proxy URL for `url`, or nothing for a direct connection.
std::optional<std::string> proxy_for(const RequestUrl& url, const ProxyVariables& proxies,
                                     const std::optional<std::string>& no_proxy);

}  // namespace qs
