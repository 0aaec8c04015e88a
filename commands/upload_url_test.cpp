#include "commands/upload_url.hpp"

#include <gtest/gtest.h>

namespace qs {
namespace {

TEST(UploadUrl, NormalisesTheUrlForRequestsAndErrorTexts) {
    struct Case {
        std::string input;
        std::string serialized, target, host_header;
    };
    const Case cases[] = {
        {"http://127.0.0.1:8080/api/v1/uploads-json", "http://127.0.0.1:8080/api/v1/uploads-json",
         "http://127.0.0.1:8080/api/v1/uploads-json", "127.0.0.1:8080"},
        {"HTTPS://Cloud.Example.COM:443/up?x=1#top", "https://cloud.example.com/up?x=1#top",
         "https://cloud.example.com/up?x=1", "cloud.example.com"},
        {"  http://h/a b\t", "http://h/a%20b", "http://h/a%20b", "h"},
        {"http://user:secret@h:81", "http://h:81/", "http://h:81/", "h:81"},
        {"https://[::1]:8443/up", "https://[::1]:8443/up", "https://[::1]:8443/up", "[::1]:8443"},
        {"http://h/caf\xc3\xa9", "http://h/caf%C3%A9", "http://h/caf%C3%A9", "h"},
    };
    for (const auto& c : cases) {
        auto url = parse_request_url(c.input);
        ASSERT_TRUE(url.has_value()) << c.input << ": " << url.error().error.description();
        EXPECT_EQ(url->serialized, c.serialized);
        EXPECT_EQ(url->target, c.target);
        EXPECT_EQ(url->host_header(), c.host_header);
    }
}

TEST(UploadUrl, RefusesWhatCannotBeRequested) {
    struct Case {
        std::string input;
        std::string description;
        bool when_sending;
    };
    const Case cases[] = {
        {"", "builder error: relative URL without a base", false},
        {"/api/v1/uploads-json", "builder error: relative URL without a base", false},
        {"127.0.0.1:8080/up", "builder error: relative URL without a base", false},
        {"http://h:70000/", "builder error: invalid port number", false},
        {"http://exa mple.com/", "builder error: invalid domain character", false},
        {"FTP://h/x", "builder error for url (ftp://h/x): URL scheme is not allowed", true},
        {"mailto:someone", "builder error for url (mailto:someone): URL scheme is not allowed", false},
    };
    for (const auto& c : cases) {
        auto url = parse_request_url(c.input);
        ASSERT_FALSE(url.has_value()) << c.input;
        EXPECT_EQ(url.error().error.description(), c.description) << c.input;
        EXPECT_EQ(url.error().when_sending, c.when_sending) << c.input;
    }
}

TEST(UploadUrl, ResolvesLocationsAgainstTheRequest) {
    auto base = parse_request_url("https://h:8443/api/v1/uploads-json?x=1");
    ASSERT_TRUE(base.has_value());
    struct Case {
        std::string location;
        std::optional<std::string> resolved;
    };
    const Case cases[] = {
        {"/next", "https://h:8443/next"},   {"done?id=5", "https://h:8443/api/v1/done?id=5"},
        {"//other/x", "https://other/x"},   {"http://plain/y", "http://plain/y"},
        {"ftp://files/z", "ftp://files/z"}, {"/with space", "https://h:8443/with%20space"},
        {"/caf\xe9", std::nullopt},  // not UTF-8: not usable
    };
    for (const auto& c : cases) EXPECT_EQ(resolve_location(*base, c.location), c.resolved) << c.location;
}

}  // namespace
}  // namespace qs
