#pragma once
// The addresses the page may hand to the default browser: a regular expression
// that the whole address must match.
#include <memory>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace re2 {
class RE2;
}

namespace qs {

class ShellScope {
public:
    // Fails when `pattern` is not a valid expression.
    static Result<ShellScope> make(const std::string& pattern);

    // The address comes from the page and may be of any length: the matcher works
    // in linear time and without recursion, so no address can exhaust the stack.
    bool allows(std::string_view address) const;

private:
    explicit ShellScope(std::shared_ptr<const re2::RE2> pattern) : pattern_(std::move(pattern)) {}
    std::shared_ptr<const re2::RE2> pattern_;
};

}  // namespace qs
