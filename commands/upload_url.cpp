#include "commands/upload_url.hpp"

#include <curl/curl.h>

#include <memory>

#include "commands/whatwg_encoding.hpp"

namespace qs {
namespace {

struct CurlUrlFree {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using CurlUrl = std::unique_ptr<CURLU, CurlUrlFree>;

std::optional<std::string> get_part(CURLU* url, CURLUPart part, unsigned flags = 0) {
    char* value = nullptr;
    if (curl_url_get(url, part, &value, flags) != CURLUE_OK || !value) return std::nullopt;
    std::string text(value);
    curl_free(value);
    return text;
}

bool is_alpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Leading and trailing C0 controls and spaces go, tabs and newlines anywhere go.
std::string strip_url_text(std::string_view text) {
    while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        if (c != '\t' && c != '\n' && c != '\r') out += c;
    return out;
}

// The length of a leading "scheme:" (without the colon), or 0.
std::size_t scheme_length(std::string_view text) {
    if (text.empty() || !is_alpha(text[0])) return 0;
    std::size_t i = 1;
    while (i < text.size() &&
           (is_alpha(text[i]) || is_digit(text[i]) || text[i] == '+' || text[i] == '-' || text[i] == '.'))
        ++i;
    return i < text.size() && text[i] == ':' ? i : 0;
}

std::string lower_ascii(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// Percent-encodes what may not appear literally in a path, query or fragment
// (controls, blanks, quotes, angle brackets, backticks, braces, non-ASCII),
// leaving the authority ("//host:port") alone.
std::string encode_outside_authority(std::string_view text) {
    std::size_t authority_start = std::string_view::npos;
    std::size_t scheme = scheme_length(text);
    std::size_t after_scheme = scheme ? scheme + 1 : 0;
    if (text.substr(after_scheme).starts_with("//")) authority_start = after_scheme + 2;
    std::size_t authority_end = authority_start == std::string_view::npos
                                    ? after_scheme
                                    : text.find_first_of("/?#\\", authority_start);
    if (authority_end == std::string_view::npos) authority_end = text.size();
    std::string out(text.substr(0, authority_end));
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (char c : text.substr(authority_end)) {
        const auto b = static_cast<unsigned char>(c);
        if (b <= 0x20 || b >= 0x7F || c == '"' || c == '<' || c == '>' || c == '`' || c == '{' || c == '}') {
            out += '%';
            out += kHex[b >> 4];
            out += kHex[b & 0x0F];
        } else {
            out += c;
        }
    }
    return out;
}

std::string_view parse_failure_text(CURLUcode code) {
    switch (code) {
        case CURLUE_BAD_PORT_NUMBER:
            return "invalid port number";
        case CURLUE_NO_HOST:
            return "empty host";
        case CURLUE_BAD_IPV6:
            return "invalid IPv6 address";
        case CURLUE_BAD_HOSTNAME:
            return "invalid domain character";
        case CURLUE_BAD_LOGIN:
        case CURLUE_BAD_USER:
        case CURLUE_BAD_PASSWORD:
            return "invalid user information";
        default:
            return "invalid URL";
    }
}

UrlRefusal refuse(std::string cause, std::optional<std::string> url = std::nullopt,
                  bool when_sending = false) {
    return UrlRefusal{ClientError{ClientError::Kind::builder, std::move(url), std::move(cause)},
                      when_sending};
}

bool is_utf8(std::string_view text) {
    // Valid UTF-8 decodes to itself.
    return decode_to_utf8(TextEncoding::utf8, text) == text;
}

}  // namespace

std::string RequestUrl::host_header() const {
    return default_port ? host : host + ":" + std::to_string(port);
}

std::expected<RequestUrl, UrlRefusal> parse_request_url(std::string_view input) {
    std::string text = strip_url_text(input);
    std::size_t scheme_end = scheme_length(text);
    if (scheme_end == 0) return std::unexpected(refuse("relative URL without a base"));
    std::string scheme = lower_ascii(text.substr(0, scheme_end));
    if (scheme != "http" && scheme != "https") {
        std::string rest = text.substr(scheme_end + 1);
        bool has_host = rest.starts_with("//");
        return std::unexpected(refuse("URL scheme is not allowed", scheme + ":" + rest, has_host));
    }
    if (!is_utf8(text)) return std::unexpected(refuse("invalid URL"));

    CurlUrl url(curl_url());
    if (!url) return std::unexpected(refuse("out of memory"));
    std::string encoded = encode_outside_authority(text);
    if (CURLUcode code = curl_url_set(url.get(), CURLUPART_URL, encoded.c_str(), 0); code != CURLUE_OK)
        return std::unexpected(refuse(std::string(parse_failure_text(code))));

    RequestUrl result;
    result.scheme = scheme;
    auto host = get_part(url.get(), CURLUPART_HOST);
    if (!host || host->empty()) return std::unexpected(refuse("empty host"));
    bool non_ascii = false;
    for (char c : *host) non_ascii |= static_cast<unsigned char>(c) >= 0x80;
    if (non_ascii) {
        host = get_part(url.get(), CURLUPART_HOST, CURLU_PUNYCODE);
        if (!host) return std::unexpected(refuse("invalid international domain name"));
    }
    result.host = lower_ascii(*host);
    curl_url_set(url.get(), CURLUPART_HOST, result.host.c_str(), 0);
    // Credentials in the URL are not sent: the bearer token is the only authorisation.
    curl_url_set(url.get(), CURLUPART_USER, nullptr, 0);
    curl_url_set(url.get(), CURLUPART_PASSWORD, nullptr, 0);

    const int default_port = scheme == "https" ? 443 : 80;
    result.port = default_port;
    if (auto port = get_part(url.get(), CURLUPART_PORT)) result.port = std::stoi(*port);
    result.default_port = result.port == default_port;

    auto serialized = get_part(url.get(), CURLUPART_URL, CURLU_NO_DEFAULT_PORT);
    curl_url_set(url.get(), CURLUPART_FRAGMENT, nullptr, 0);
    auto target = get_part(url.get(), CURLUPART_URL, CURLU_NO_DEFAULT_PORT);
    if (!serialized || !target) return std::unexpected(refuse("invalid URL"));
    result.serialized = std::move(*serialized);
    result.target = std::move(*target);
    return result;
}

std::optional<std::string> resolve_location(const RequestUrl& base, std::string_view location) {
    if (!is_utf8(location)) return std::nullopt;
    std::string text = encode_outside_authority(strip_url_text(location));
    CurlUrl url(curl_url());
    if (!url) return std::nullopt;
    if (curl_url_set(url.get(), CURLUPART_URL, base.target.c_str(), 0) != CURLUE_OK) return std::nullopt;
    if (curl_url_set(url.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return std::nullopt;
    return get_part(url.get(), CURLUPART_URL);
}

}  // namespace qs
