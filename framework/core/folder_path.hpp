#pragma once
// Names the page gives for files of the application folder (a settings file, a
// database) are relative to that folder and must stay inside it: absolute paths
// and ".." are refused, so no name reaches a file elsewhere.
#include <filesystem>
#include <string_view>

#include "core/result.hpp"

namespace qs {

// `folder` joined with the normalised `relative`. The error says why the name is
// refused ("must not leave the application folder"), for the caller to put after the name.
Result<std::filesystem::path> file_in_folder(const std::filesystem::path& folder, std::string_view relative);

}  // namespace qs
