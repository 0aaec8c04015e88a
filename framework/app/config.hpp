#pragma once
// The compiled-in configuration the application is built from.
#include <string>
#include <vector>

namespace qs {

struct WindowConfig {
    std::string label;
    std::string url;  // page path relative to the app's own origin
    std::string title;
    double width = 800.0;
    double height = 600.0;
    bool resizable = true;
    bool decorated = true;
    bool visible = true;
    bool focused = true;
    bool centered = false;
    bool file_drop_enabled = true;
};

struct Scopes {
    std::vector<std::string> fs_allow;
    std::vector<std::string> fs_deny;
    std::vector<std::string> http_allow;  // URL patterns, e.g. "https://**/"
    std::string shell_open;               // regular expression a URL must match
};

struct AppConfig {
    std::string product_name;
    std::string version;
    std::string description;
    std::string identifier;
    WindowConfig window;
    Scopes scopes;
};

}  // namespace qs
