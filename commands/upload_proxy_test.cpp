#include "commands/upload_proxy.hpp"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <map>

#include "commands/testing/command_call.hpp"
#include "commands/testing/loopback_http_server.hpp"

extern char** environ;

namespace qs {
namespace {

using testing::LoopbackHttpServer;
using testing::ReceivedRequest;
using testing::Reply;
using ::testing::StartsWith;

using Env = std::map<std::string, std::string>;

EnvLookup lookup_in(const Env& env) {
    return [&env](const char* name) -> std::optional<std::string> {
        auto found = env.find(name);
        if (found == env.end()) return std::nullopt;
        return found->second;
    };
}

RequestUrl url_of(const std::string& text) {
    auto url = parse_request_url(text);
    EXPECT_TRUE(url.has_value()) << text;
    return url.value_or(RequestUrl{});
}

TEST(UploadProxy, VariablesAreChosenBySchemeThenAllThenCase) {
    struct Case {
        Env env;
        std::optional<std::string> for_http, for_https;
    };
    const Case cases[] = {
        {{}, std::nullopt, std::nullopt},
        {{{"HTTP_PROXY", "http://a:1"}}, "http://a:1", std::nullopt},
        {{{"http_proxy", "b:2"}}, "http://b:2", std::nullopt},
        {{{"HTTP_PROXY", "http://a:1"}, {"http_proxy", "http://b:2"}}, "http://a:1", std::nullopt},
        {{{"HTTP_PROXY", ""}, {"http_proxy", "http://b:2"}}, "http://b:2", std::nullopt},
        {{{"ALL_PROXY", "http://c:3"}, {"https_proxy", "http://d:4"}}, "http://c:3", "http://d:4"},
        {{{"all_proxy", "socks5h://e:5"}}, "socks5h://e:5", "socks5h://e:5"},
        {{{"ALL_PROXY", "http://c:3"}, {"all_proxy", "http://x:9"}}, "http://c:3", "http://c:3"},
        // Under CGI, HTTP_PROXY may come from a request header: neither spelling counts.
        {{{"REQUEST_METHOD", "GET"}, {"HTTP_PROXY", "http://a:1"}, {"http_proxy", "http://b:2"}},
         std::nullopt,
         std::nullopt},
        {{{"REQUEST_METHOD", "GET"}, {"HTTP_PROXY", "http://a:1"}, {"ALL_PROXY", "http://c:3"}},
         "http://c:3",
         "http://c:3"},
        {{{"HTTPS_PROXY", "ftp://f:6"}, {"ALL_PROXY", "http://c:3"}}, "http://c:3", "http://c:3"},
    };
    for (const auto& c : cases) {
        ProxyVariables proxies = read_proxy_variables(lookup_in(c.env));
        EXPECT_EQ(proxies.for_http, c.for_http) << ::testing::PrintToString(c.env);
        EXPECT_EQ(proxies.for_https, c.for_https) << ::testing::PrintToString(c.env);
    }
}

TEST(UploadProxy, NoProxyListsHostsDomainsAndNetworks) {
    struct Case {
        std::string list, host;
        bool direct;
    };
    const Case cases[] = {
        {"example.com", "example.com", true},
        {"example.com", "api.example.com", true},
        {"example.com", "badexample.com", false},
        {".example.com", "example.com", true},
        {".example.com", "a.b.example.com", true},
        {"EXAMPLE.com", "example.com", true},
        {"*", "anything.org", true},
        {"*", "10.0.0.1", true},
        {"10.0.0.0/8", "10.1.2.3", true},
        {"10.0.0.0/8", "11.0.0.1", false},
        {"127.0.0.1", "127.0.0.1", true},
        {"127.0.0.1", "127.0.0.2", false},
        {"::1", "[::1]", true},
        {"fe80::/10", "[fe80::1]", true},
        {"fe80::/10", "[fe00::1]", false},
        {" a.org , b.org ", "b.org", true},
        {"a.org,,b.org", "c.org", false},
        {"10.0.0.0/8", "ten.example", false},
        {"example.com", "10.0.0.1", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(no_proxy_matches(c.list, c.host), c.direct) << c.list << " / " << c.host;

    EXPECT_EQ(read_no_proxy(lookup_in({{"NO_PROXY", "a"}, {"no_proxy", "b"}})), "a");
    EXPECT_EQ(read_no_proxy(lookup_in({{"NO_PROXY", ""}, {"no_proxy", "b"}})), "b");
    EXPECT_EQ(read_no_proxy(lookup_in({})), std::nullopt);

    ProxyVariables proxies{"http://p:1", "http://q:2"};
    EXPECT_EQ(proxy_for(url_of("http://h.org/x"), proxies, "other.org"), "http://p:1");
    EXPECT_EQ(proxy_for(url_of("https://h.org/x"), proxies, std::nullopt), "http://q:2");
    EXPECT_EQ(proxy_for(url_of("https://H.org:8443/x"), proxies, "h.org"), std::nullopt);
}

// Runs the host binary with exactly `env` on one command line; gives its output.
std::string run_host(const Env& env, const std::string& line) {
    testing::TempDir home;
    std::vector<std::string> entries{"PATH=/usr/bin:/bin", "HOME=" + home.path().string(),
                                     "XDG_DATA_HOME=" + home.path().string(),
                                     "XDG_CONFIG_HOME=" + home.path().string()};
    for (const auto& [name, value] : env) entries.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& entry : entries) envp.push_back(entry.data());
    envp.push_back(nullptr);

    int to_host[2], from_host[2];
    EXPECT_EQ(::pipe2(to_host, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(from_host, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_host[0], 0);
    posix_spawn_file_actions_adddup2(&actions, from_host[1], 1);
    char binary[] = QS_HOST_BIN;
    char* argv[] = {binary, nullptr};
    pid_t pid = 0;
    EXPECT_EQ(::posix_spawn(&pid, binary, &actions, nullptr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(to_host[0]);
    ::close(from_host[1]);
    std::string input = line + "\n";
    EXPECT_EQ(::write(to_host[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
    ::close(to_host[1]);
    std::string output;
    char buffer[4096];
    for (ssize_t n; (n = ::read(from_host[0], buffer, sizeof buffer)) > 0;)
        output.append(buffer, static_cast<std::size_t>(n));
    ::close(from_host[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return output;
}

TEST(UploadProxy, TheHostReachesUploadTargetsThroughTheEnvironmentsProxy) {
    testing::TempDir dir;
    const std::string file = dir.write("a.txt", "abc").string();
    LoopbackHttpServer proxy([](const ReceivedRequest& request, int) {
        if (request.request_line().starts_with("CONNECT"))
            return Reply{"HTTP/1.1 403 Forbidden\r\ncontent-length: 0\r\n\r\n", true};
        return Reply{testing::http_response("200 OK", "via proxy")};
    });
    LoopbackHttpServer target(
        [](const ReceivedRequest&, int) { return Reply{testing::http_response("200 OK", "direct")}; });
    const std::string proxy_address = "127.0.0.1:" + std::to_string(proxy.port());
    const std::string target_url = target.url("/up");

    struct Case {
        Env env;
        std::string url;
        std::string answer;         // the whole answer line's ok/err member
        std::string proxy_request;  // the request line the proxy saw; empty when it saw none
    };
    const Case cases[] = {
        {{{"http_proxy", proxy_address}},
         "http://uploads.invalid/up",
         R"("ok":"via proxy")",
         "POST http://uploads.invalid/up HTTP/1.1"},
        {{{"HTTPS_PROXY", "http://" + proxy_address}},
         "https://uploads.invalid/up",
         R"("err":"Failed to send request: error sending request for url (https://uploads.invalid/up): )",
         "CONNECT uploads.invalid:443 HTTP/1.1"},
        {{{"REQUEST_METHOD", "GET"}, {"HTTP_PROXY", proxy_address}}, target_url, R"("ok":"direct")", ""},
        {{{"ALL_PROXY", proxy_address}, {"NO_PROXY", "127.0.0.1"}}, target_url, R"("ok":"direct")", ""},
        {{{"ALL_PROXY", proxy_address}, {"no_proxy", "localhost"}},
         target_url,
         R"("ok":"via proxy")",
         "POST " + target_url + " HTTP/1.1"},
    };
    std::size_t seen = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.env));
        json::object call{{"id", 1},
                          {"cmd", "dav_put_file"},
                          {"args", json::object{{"accessToken", "t"},
                                                {"url", c.url},
                                                {"filePath", file},
                                                {"parentId", "1"},
                                                {"relativePath", ""},
                                                {"filename", "a.txt"}}}};
        std::string output = run_host(c.env, json::serialize(call));
        EXPECT_THAT(output, StartsWith(R"({"id":1,)" + c.answer));
        auto requests = proxy.requests();
        if (c.proxy_request.empty()) {
            EXPECT_EQ(requests.size(), seen);
            continue;
        }
        ASSERT_EQ(requests.size(), seen + 1);
        const auto& request = requests[seen++];
        EXPECT_EQ(request.request_line(), c.proxy_request);
        EXPECT_EQ(request.header("proxy-connection"), std::nullopt);
    }
}

}  // namespace
}  // namespace qs
