#include "host/config.hpp"

namespace qs {

AppConfig app_config() {
    AppConfig config;
    config.product_name = "QuillsafeDrive";
    config.version = "0.1.3";
    config.description = "Quillsafe Client";
    config.identifier = "zud.edaduzovuzod.edo";

    config.window.label = "main";
    config.window.url = "index.html";
    config.window.title = "Quillsafe";
    config.window.width = 850.0;
    config.window.height = 700.0;
    config.window.resizable = true;
    config.window.decorated = true;
    config.window.visible = true;
    config.window.focused = true;
    config.window.centered = false;
    config.window.file_drop_enabled = true;

    config.scopes.fs_allow = {"**",           "*/**",     "$DOCUMENT/**", "$DOCUMENT/*", "$DOCUMENT", "$APPDATA/**",
                              "$APPDATA/*",   "$APPDATA", "$HOME/**",     "$HOME/*",     "$HOME",     "$DOWNLOAD/**",
                              "$DOWNLOAD/*",  "$DOWNLOAD", "$DATA/**",    "$DATA/*",     "$DATA"};
    config.scopes.fs_deny = {};
    // Only https addresses for the page's HTTP requests, and only web addresses to open.
    config.scopes.http_allow = {"https://**/"};
    config.scopes.shell_open = "^https?://.*";
    return config;
}

}  // namespace qs
