#include "services/shell_scope.hpp"

#include <gtest/gtest.h>

#include <string>

#include "host/config.hpp"

namespace qs {
namespace {

TEST(ShellScope, MatchesWholeAddressesOfAnyLength) {
    auto scope = ShellScope::make(app_config().scopes.shell_open);
    ASSERT_TRUE(scope) << scope.error();
    const std::string letters(40'000, 'a');
    struct Case {
        std::string address;
        bool allowed;
    } cases[] = {
        {"https://example.invalid/", true},
        {"http://localhost:8443/login?next=%2F", true},
        // A backtracking matcher recursed once per letter here and overflowed the stack.
        {"https://example.invalid/" + letters, true},
        {"ftp://example.invalid/" + letters, false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {" https://example.invalid/", false},
    };
    for (const auto& c : cases) EXPECT_EQ(scope->allows(c.address), c.allowed) << c.address.substr(0, 40);
}

TEST(ShellScope, NestedRepetitionStaysLinear) {
    // Exponential for a backtracking matcher on a long non-matching address.
    auto scope = ShellScope::make("(a+)+b");
    ASSERT_TRUE(scope);
    EXPECT_FALSE(scope->allows(std::string(100'000, 'a') + "c"));
    EXPECT_TRUE(scope->allows(std::string(100'000, 'a') + "b"));
}

TEST(ShellScope, RefusesAnInvalidPattern) {
    auto scope = ShellScope::make("https://(");
    ASSERT_FALSE(scope);
    EXPECT_FALSE(scope.error().empty());
}

}  // namespace
}  // namespace qs
