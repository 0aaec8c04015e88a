#include "app/config_check.hpp"

#include <curl/curl.h>

#include <charconv>
#include <cstdint>
#include <memory>
#include <regex>
#include <string>

namespace qs {
namespace {

// The grammar published with the semantic versioning rules.
const std::regex& semantic_version_grammar() {
    static const std::regex grammar(
        R"(^(0|[1-9]\d*)\.(0|[1-9]\d*)\.(0|[1-9]\d*))"
        R"((?:-((?:0|[1-9]\d*|\d*[a-zA-Z-][0-9a-zA-Z-]*)(?:\.(?:0|[1-9]\d*|\d*[a-zA-Z-][0-9a-zA-Z-]*))*))?)"
        R"((?:\+([0-9a-zA-Z-]+(?:\.[0-9a-zA-Z-]+)*))?$)");
    return grammar;
}

bool fits_64_bits(const std::string& digits) {
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    return error == std::errc{} && end == digits.data() + digits.size();
}

}  // namespace

Result<void> check_semantic_version(std::string_view version) {
    auto refused = fail("the version `" + std::string(version) + "` is not a semantic version");
    std::string text(version);
    std::smatch parts;
    if (!std::regex_match(text, parts, semantic_version_grammar())) return refused;
    for (int number = 1; number <= 3; ++number)
        if (!fits_64_bits(parts[number].str())) return refused;
    return {};
}

Result<void> check_url_pattern(std::string_view pattern) {
    // The wildcards stand for text of the URL, so with each run of them written as one plain
    // character (one that fits a scheme, a host, a port and a path alike) the pattern must be
    // a URL with a host.
    std::string url;
    for (size_t i = 0; i < pattern.size(); ++i) {
        bool wildcard = pattern[i] == '*' || pattern[i] == '?';
        if (!wildcard)
            url += pattern[i];
        else if (i == 0 || (pattern[i - 1] != '*' && pattern[i - 1] != '?'))
            url += '0';
    }
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), curl_url_cleanup);
    CURLUcode code = handle ? curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME)
                            : CURLUE_OUT_OF_MEMORY;
    if (code != CURLUE_OK)
        return fail("the HTTP scope entry `" + std::string(pattern) +
                    "` is not a URL pattern: " + curl_url_strerror(code));
    return {};
}

Result<void> check_config(const AppConfig& config) {
    if (auto version = check_semantic_version(config.version); !version) return version;
    for (const auto& pattern : config.scopes.http_allow)
        if (auto parsed = check_url_pattern(pattern); !parsed) return parsed;
    return {};
}

}  // namespace qs
