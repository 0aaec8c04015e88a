#include "commands/upload_proxy.hpp"

#include <arpa/inet.h>

#include <array>
#include <cstring>

#include "core/environment.hpp"

namespace qs {
namespace {

std::string lower_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// A usable proxy address: a URL with a proxy scheme, or host:port taken as http.
std::optional<std::string> proxy_url(const std::optional<std::string>& value) {
    if (!value) return std::nullopt;
    std::string_view text = trim(*value);
    if (text.empty()) return std::nullopt;
    if (auto separator = text.find("://"); separator != std::string_view::npos) {
        static constexpr std::array<std::string_view, 6> kSchemes{"http",    "https",  "socks4",
                                                                  "socks4a", "socks5", "socks5h"};
        std::string scheme = lower_ascii(text.substr(0, separator));
        for (auto known : kSchemes)
            if (scheme == known) return std::string(text);
        return std::nullopt;
    }
    return "http://" + std::string(text);
}

// The first of the names that holds a usable proxy address.
std::optional<std::string> first_proxy(const EnvLookup& env, const char* upper, const char* lower) {
    if (auto url = proxy_url(env(upper))) return url;
    return proxy_url(env(lower));
}

struct Network {
    int family = 0;
    std::array<unsigned char, 16> address{};
    int prefix = 0;
};

std::optional<Network> parse_network(std::string_view text) {
    std::string address(text);
    int prefix = -1;
    if (auto slash = text.find('/'); slash != std::string_view::npos) {
        address = std::string(text.substr(0, slash));
        std::string bits(text.substr(slash + 1));
        if (bits.empty() || bits.size() > 3 || bits.find_first_not_of("0123456789") != std::string::npos)
            return std::nullopt;
        prefix = std::stoi(bits);
    }
    if (address.size() > 2 && address.front() == '[' && address.back() == ']')
        address = address.substr(1, address.size() - 2);
    Network network;
    if (::inet_pton(AF_INET, address.c_str(), network.address.data()) == 1) {
        network.family = AF_INET;
        network.prefix = prefix < 0 ? 32 : prefix;
        if (network.prefix > 32) return std::nullopt;
    } else if (::inet_pton(AF_INET6, address.c_str(), network.address.data()) == 1) {
        network.family = AF_INET6;
        network.prefix = prefix < 0 ? 128 : prefix;
        if (network.prefix > 128) return std::nullopt;
    } else {
        return std::nullopt;
    }
    return network;
}

bool network_contains(const Network& network, const Network& host) {
    if (network.family != host.family) return false;
    int bits = network.prefix;
    for (std::size_t i = 0; bits > 0; ++i, bits -= 8) {
        unsigned mask = bits >= 8 ? 0xFF : (0xFF << (8 - bits)) & 0xFF;
        if ((network.address[i] & mask) != (host.address[i] & mask)) return false;
    }
    return true;
}

bool domain_matches(std::string_view entry, std::string_view host) {
    if (entry == "*") return true;
    if (entry.starts_with('.')) {
        // ".example.com" covers example.com and everything below it.
        return host == entry.substr(1) || host.ends_with(entry);
    }
    return host == entry || (host.size() > entry.size() && host.ends_with(entry) &&
                             host[host.size() - entry.size() - 1] == '.');
}

}  // namespace

ProxyVariables read_proxy_variables(const EnvLookup& env) {
    ProxyVariables proxies;
    auto all = first_proxy(env, "ALL_PROXY", "all_proxy");
    // Under CGI the HTTP_PROXY variable can be set by a client's "Proxy:" header.
    bool cgi = env("REQUEST_METHOD").has_value();
    auto http = cgi ? std::nullopt : first_proxy(env, "HTTP_PROXY", "http_proxy");
    auto https = first_proxy(env, "HTTPS_PROXY", "https_proxy");
    proxies.for_http = http ? http : all;
    proxies.for_https = https ? https : all;
    return proxies;
}

const ProxyVariables& process_proxy_variables() {
    static const ProxyVariables proxies = read_proxy_variables(environment_variable);
    return proxies;
}

std::optional<std::string> read_no_proxy(const EnvLookup& env) {
    auto value = env("NO_PROXY");
    if (!value || value->empty()) value = env("no_proxy");
    if (!value || value->empty()) return std::nullopt;
    return value;
}

bool no_proxy_matches(std::string_view no_proxy, std::string_view host_text) {
    std::string host = lower_ascii(host_text);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    auto host_address = parse_network(host);
    while (!no_proxy.empty()) {
        auto comma = no_proxy.find(',');
        std::string entry = lower_ascii(trim(no_proxy.substr(0, comma)));
        no_proxy = comma == std::string_view::npos ? std::string_view() : no_proxy.substr(comma + 1);
        if (entry.empty()) continue;
        if (auto network = parse_network(entry)) {
            if (host_address && network_contains(*network, *host_address)) return true;
            continue;
        }
        if (entry == "*" || (!host_address && domain_matches(entry, host))) return true;
    }
    return false;
}

std::optional<std::string> proxy_for(const RequestUrl& url, const ProxyVariables& proxies,
                                     const std::optional<std::string>& no_proxy) {
    const auto& proxy = url.scheme == "https" ? proxies.for_https : proxies.for_http;
    if (!proxy) return std::nullopt;
    if (no_proxy && no_proxy_matches(*no_proxy, url.host)) return std::nullopt;
    return proxy;
}

}  // namespace qs
