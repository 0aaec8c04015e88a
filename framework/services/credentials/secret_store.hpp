#pragma once
// One secret per login name in the desktop's Secret Service (gnome-keyring and
// the like), under our own schema. The calls block for a D-Bus round trip or
// more: call them from worker threads only.
#include <optional>
#include <string>

#include "core/result.hpp"

namespace qs {

inline constexpr const char* kCredentialSchema = "zud.edaduzovuzod.edo.Credential";
inline constexpr const char* kCredentialLoginAttribute = "login";

// The secret stored for `login`, or nothing when there is none.
Result<std::optional<std::string>> lookup_credential(const std::string& login);
// Stores `secret` for `login` in the default collection, replacing an earlier one.
Result<void> store_credential(const std::string& login, const std::string& secret);
// Removes the secret of `login`; true when there was one.
Result<bool> clear_credential(const std::string& login);

}  // namespace qs
