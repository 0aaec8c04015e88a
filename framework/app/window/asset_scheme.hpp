#pragma once
// The app's own origin: a custom URI scheme answered from the embedded assets.
#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

#include "app/app_origin.hpp"
#include "app/assets.hpp"

namespace qs {

// Registers the scheme on `context`, secure and CORS-enabled, answered by an
// AssetServer over `assets`.
void install_asset_scheme(WebKitWebContext* context, AssetTable assets);

// The path and query of a request URI ("quillsafe://localhost/a.css?v=1" gives
// "/a.css?v=1"), still percent-encoded; "" for the bare origin.
std::string request_target(std::string_view uri);

}  // namespace qs
