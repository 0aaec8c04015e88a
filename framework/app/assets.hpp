#pragma once
// The embedded front end: asset key ("/index.html") to Brotli-compressed bytes.
#include <cstddef>
#include <span>
#include <string_view>

namespace qs {

struct Asset {
    std::string_view key;
    std::span<const unsigned char> compressed;
};

using AssetTable = std::span<const Asset>;

}  // namespace qs
