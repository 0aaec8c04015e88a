#pragma once
#include <cstdint>
#include <string>

#include "core/result.hpp"

namespace qs {

// The modification time of `folder_path` (a file works too; links are followed),
// in whole seconds since 1970, the fraction dropped. The path is used exactly as
// given; a relative one is taken from the working folder.
Result<std::uint64_t> get_last_modified_date(const std::string& folder_path);

// The text for a path the operating system cannot take because it holds a NUL.
inline constexpr const char* kPathWithNulText = "paths passed to the operating system cannot contain NULs";

}  // namespace qs
