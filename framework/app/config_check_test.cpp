#include "app/config_check.hpp"

#include <gtest/gtest.h>

#include "app/app_builder.hpp"
#include "host/config.hpp"

namespace qs {
namespace {

TEST(ConfigCheck, SemanticVersions) {
    struct Case {
        const char* version;
        bool valid;
    } cases[] = {
        {"0.1.3", true},
        {"1.0.0-alpha.1+build.5", true},
        {"1.0.0-0A.is.legal", true},
        {"18446744073709551615.0.0", true},
        {"18446744073709551616.0.0", false},  // beyond 64 bits
        {"0.1", false},
        {"01.1.3", false},
        {"1.0.0-01", false},  // numeric pre-release part with a leading zero
        {"1.0.0+", false},
        {"v0.1.3", false},
        {"0.1.3 ", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(check_semantic_version(c.version).has_value(), c.valid) << c.version;
    EXPECT_EQ(check_semantic_version("0.1").error(), "the version `0.1` is not a semantic version");
}

TEST(ConfigCheck, UrlPatterns) {
    struct Case {
        const char* pattern;
        bool valid;
    } cases[] = {
        {"https://**/", true},
        {"http://127.0.0.1:*/**", true},
        {"https://*.example.com/api/?", true},
        {"https://[::1]:8443/*", true},
        {"**", false},  // no scheme
        {"https//**/", false},
        {"https://", false},  // no host
        {"https://a b/", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(check_url_pattern(c.pattern).has_value(), c.valid) << c.pattern;
}

TEST(ConfigCheck, TheCompiledInConfigurationPasses) {
    EXPECT_TRUE(check_config(app_config()));
}

// The checks are part of building the app: a value that does not parse fails the build,
// and so ends the program.
TEST(ConfigCheck, BuildingFailsOnAValueThatDoesNotParse) {
    struct Case {
        void (*spoil)(AppConfig&);
        const char* error;
    } cases[] = {
        {[](AppConfig& c) { c.version = "0.1.3.4"; }, "the version `0.1.3.4` is not a semantic version"},
        {[](AppConfig& c) { c.scopes.http_allow.push_back("localhost/**"); },
         "the HTTP scope entry `localhost/**` is not a URL pattern"},
        {[](AppConfig& c) { c.scopes.shell_open = "(https"; },
         "the shell scope `(https` is not a regular expression"},
    };
    for (const auto& c : cases) {
        AppConfig config = app_config();
        c.spoil(config);
        auto app = AppBuilder().build(std::move(config), {}, {});
        ASSERT_FALSE(app) << c.error;
        EXPECT_TRUE(app.error().starts_with(c.error)) << app.error();
    }
}

}  // namespace
}  // namespace qs
