#include "app/app_origin.hpp"

#include <gtest/gtest.h>

namespace qs {
namespace {

TEST(AppOrigin, OnlyTheAppsOwnOriginCounts) {
    struct Case {
        const char* uri;
        bool app;
    } cases[] = {
        {"quillsafe://localhost", true},
        {"quillsafe://localhost/", true},
        {"quillsafe://localhost/index.html?x=1#top", true},
        {"quillsafe://localhost?x", true},
        {"quillsafe://localhost#top", true},
        {"quillsafe://localhost.example/index.html", false},
        {"quillsafe://localhost:8080/index.html", false},
        {"quillsafe://localhost@evil.example/", false},
        {"quillsafe://other/index.html", false},
        {"quillsafe://LOCALHOST/index.html", false},
        {"quillsafe:/localhost/index.html", false},
        {"http://localhost/", false},
        {"http://127.0.0.1:8443/quillsafe://localhost/", false},
        {"about:blank", false},
        {"data:text/html,quillsafe://localhost/", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_app_address(c.uri), c.app) << c.uri;
}

}  // namespace
}  // namespace qs
