#pragma once
// Answers the web view's requests for the app's own origin from the embedded
// asset table. Pure logic, no GTK, so it can be tested on its own.
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/assets.hpp"
#include "core/result.hpp"

namespace qs {

struct AssetResponse {
    std::string body;
    std::string content_type;
    std::vector<std::pair<std::string, std::string>> headers;
};

class AssetServer {
public:
    using Logger = std::function<void(std::string_view)>;

    // `origin` is the window's origin, e.g. "quillsafe://localhost".
    AssetServer(AssetTable table, std::string origin, Logger log);

    // `path` is the request's path with any query and fragment, e.g. "/assets/a.css?v=1".
    Result<AssetResponse> serve(std::string_view path) const;

    // The key the request resolves to before fallbacks ("index.html" for "/").
    static std::string request_key(std::string_view path);
    static std::string content_type_for(std::string_view key, std::string_view bytes);

private:
    const Asset* find(std::string_view key) const;
    Result<std::string> decompress(const Asset& asset) const;

    AssetTable table_;
    std::string origin_;
    Logger log_;
};

}  // namespace qs
