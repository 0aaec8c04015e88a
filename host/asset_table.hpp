#pragma once
#include "app/assets.hpp"

namespace qs {

// The front-end build, generated at build time.
AssetTable embedded_assets();

}  // namespace qs
