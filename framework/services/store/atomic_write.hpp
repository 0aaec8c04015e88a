#pragma once
// Replaces a file as a whole: the new contents go to a temporary file beside it,
// are flushed to disk and then renamed over the old one, so a crash leaves either
// the old file or the new one, never a truncated mix. The file gets `mode`
// (owner-only unless asked otherwise); missing folders above it are created owner-only.
#include <sys/types.h>

#include <filesystem>
#include <string_view>

#include "core/result.hpp"

namespace qs {

Result<void> write_file_atomically(const std::filesystem::path& file, std::string_view contents,
                                   mode_t mode = 0600);

// Creates `folder` and any missing folder above it with mode 0700.
Result<void> make_private_folders(const std::filesystem::path& folder);

}  // namespace qs
