#pragma once
// The page names a settings file by a path relative to the application folder.
// The path must stay inside that folder: absolute paths and ".." are refused.
#include <filesystem>
#include <string_view>

#include "core/result.hpp"

namespace qs {

Result<std::filesystem::path> resolve_store_path(const std::filesystem::path& app_data_dir,
                                                 std::string_view relative);

}  // namespace qs
