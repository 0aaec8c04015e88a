#pragma once
// Checks of the compiled-in configuration made when the application is built: a value
// that does not parse stops the build instead of misbehaving later.
#include <string_view>

#include "app/config.hpp"
#include "core/result.hpp"

namespace qs {

// A semantic version (major.minor.patch, optional pre-release and build parts), each
// number without leading zeros and within 64 bits.
Result<void> check_semantic_version(std::string_view version);

// An HTTP scope entry: a URL whose parts may hold the wildcards `*`, `**` and `?`.
Result<void> check_url_pattern(std::string_view pattern);

// The version and every HTTP scope entry; the first that does not parse is the error.
Result<void> check_config(const AppConfig& config);

}  // namespace qs
