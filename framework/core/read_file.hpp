#pragma once
// A whole file's bytes; the error is the operating system's text.
#include <filesystem>
#include <string>

#include "core/result.hpp"

namespace qs {

Result<std::string> read_whole_file(const std::filesystem::path& file);

}  // namespace qs
