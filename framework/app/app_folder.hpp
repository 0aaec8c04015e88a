#pragma once
// The per-user application folder holds access tokens (settings file, database)
// and the page's storage: nobody but its owner may read it.
#include <filesystem>

#include "core/result.hpp"

namespace qs {

// Creates `folder` (and any missing folder above it) owner-only; when it exists
// already, takes group and other access away from it and from everything below it,
// as an earlier version left them open. When `folder` is a link, all this applies to
// the folder it points to. Symbolic links inside are left as they are, and so is
// what they point to.
Result<void> prepare_app_folder(const std::filesystem::path& folder);

}  // namespace qs
