#include "services/shell_scope.hpp"

#include <re2/re2.h>

namespace qs {

Result<ShellScope> ShellScope::make(const std::string& pattern) {
    RE2::Options options;
    options.set_log_errors(false);
    auto compiled = std::make_shared<const RE2>(pattern, options);
    if (!compiled->ok()) return fail(compiled->error());
    return ShellScope(std::move(compiled));
}

bool ShellScope::allows(std::string_view address) const {
    return RE2::FullMatch(re2::StringPiece(address.data(), address.size()), *pattern_);
}

}  // namespace qs
