#pragma once
// Re-login passwords, one per login name, kept in the Secret Service and never in
// a file of ours. Reached as "plugin:credentials|get", "|set" and "|delete" with
// `login` (and `password` for set). Without a Secret Service every call rejects.
#include "services/service.hpp"

namespace qs {

class CredentialsService final : public Service {
public:
    CredentialsService();
};

}  // namespace qs
