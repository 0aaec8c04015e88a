#pragma once
// SHA-384 digests: the checksums the migration history keeps.
#include <array>
#include <string_view>

namespace qs {

using Sha384 = std::array<unsigned char, 48>;

Sha384 sha384(std::string_view data);

}  // namespace qs
