#pragma once
// The app's own origin: the custom scheme its embedded pages are served from.
#include <string_view>

namespace qs {

inline constexpr std::string_view kAssetScheme = "quillsafe";
inline constexpr std::string_view kAppOrigin = "quillsafe://localhost";

// Whether `uri` is an address of the app's own origin. The engine keeps the host of
// a custom scheme as written, so the comparison is exact: a longer host
// ("localhost.example"), a port or user information is another origin.
inline bool is_app_address(std::string_view uri) {
    if (!uri.starts_with(kAppOrigin)) return false;
    std::string_view rest = uri.substr(kAppOrigin.size());
    return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

}  // namespace qs
