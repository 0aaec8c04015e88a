#include "services/http.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "app/context.hpp"
#include "commands/testing/loopback_http_server.hpp"
#include "core/unique_fd.hpp"
#include "services/http_test_server.hpp"

namespace qs {
namespace {

using testing::LoopbackServer;
using testing::SeenRequest;

// The service under the shipped scope plus plain http on loopback, so the
// loopback server can stand in for a remote one.
class HttpServiceTest : public ::testing::Test {
protected:
    void start(HttpLimits limits = {}) {
        service_ = std::make_unique<HttpService>(limits);
        AppConfig config;
        config.scopes.http_allow = {"https://**/", "http://127.0.0.1:*/**"};
        context_ = std::make_unique<AppContext>(config, std::vector<std::string>{});
        ASSERT_TRUE(service_->setup(*context_));
    }
    void SetUp() override { start(); }
    void TearDown() override {
        context_.reset();  // drains the workers before the service goes
        service_.reset();
    }

    // Runs one command and waits for its answer message ({id, ok} or {id, err}).
    json::object call(const std::string& command, json::object args) {
        auto answer = std::make_shared<std::promise<std::string>>();
        CommandCall c{command, std::move(args),
                      ReplyHandle(1, [answer](std::string m) { answer->set_value(m); })};
        service_->handle(command, std::move(c));
        return json::parse(answer->get_future().get()).as_object();
    }
    std::uint64_t new_client() { return call("createClient", {}).at("ok").to_number<std::uint64_t>(); }
    json::object fetch(json::object options, std::uint64_t client = 0) {
        return call("httpRequest",
                    {{"client", client ? client : new_client()}, {"options", std::move(options)}});
    }
    static std::string error_of(const json::object& message) {
        return message.contains("err") ? std::string(message.at("err").as_string()) : "(no error)";
    }

    std::unique_ptr<HttpService> service_;
    std::unique_ptr<AppContext> context_;
};

TEST(HttpScope, ShippedPatternAllowsEveryHttpsAddressAndNothingElse) {
    const std::vector<std::string> allow = {"https://**/"};
    struct Case {
        const char* url;
        bool allowed;
    } cases[] = {
        {"https://localhost:8443/api/v1/drive/file-entries?perPage=100&parentIds=", true},
        {"https://example.com", true},
        {"HTTPS://Example.com/a/b", true},
        {"https://localhost:8443/remote.php/dav/files/u/a%20b.txt", true},
        {"http://localhost:8443/api/v1/folders", false},
        {"file:///etc/passwd", false},
        {"ftp://example.com/", false},
        {"localhost:8443/api", false},
        {"https://", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(http_url_allowed(allow, c.url), c.allowed) << c.url;
}

TEST_F(HttpServiceTest, RefusesAddressesOffTheScopeBeforeSendingAnything) {
    LoopbackServer server([](const SeenRequest&) { return LoopbackServer::answer(200, "{}"); });
    context_.reset();
    service_ = std::make_unique<HttpService>();
    AppConfig shipped;
    shipped.scopes.http_allow = {"https://**/"};
    context_ = std::make_unique<AppContext>(shipped, std::vector<std::string>{});
    ASSERT_TRUE(service_->setup(*context_));

    std::string url = server.url("/api");
    EXPECT_EQ(error_of(fetch({{"method", "GET"}, {"url", url}})),
              "url not allowed on the configured scope: " + url);
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(HttpServiceTest, SendsMethodHeadersAndCompactJsonAndAnswersTheResponse) {
    LoopbackServer server([](const SeenRequest&) {
        return LoopbackServer::answer(422, "{\"errors\":{\"name\":\"taken\"}}",
                                      "Content-Type: application/json\r\nX-Tag: a\r\nx-tag: b\r\n");
    });
    auto answer = fetch({{"method", "POST"},
                         {"url", server.url("/api/v1/folders?x=1")},
                         {"headers", {{"Accept", "application/json"}, {"Authorization", "Bearer t0k"}}},
                         {"body", {{"type", "Json"}, {"payload", {{"name", "a b"}, {"parentId", nullptr}}}}},
                         {"responseType", "text"}});
    ASSERT_TRUE(answer.contains("ok")) << error_of(answer);
    const auto& ok = answer.at("ok").as_object();
    EXPECT_EQ(ok.at("status"), 422);
    EXPECT_EQ(ok.at("url"), json::value(server.url("/api/v1/folders?x=1")));
    EXPECT_EQ(ok.at("data"), "{\"errors\":{\"name\":\"taken\"}}");
    EXPECT_EQ(ok.at("headers").at("x-tag"), "a, b");
    EXPECT_EQ(ok.at("headers").at("content-type"), "application/json");
    EXPECT_EQ(ok.at("rawHeaders").at("x-tag"), json::array({"a", "b"}));

    auto seen = server.requests().at(0);
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.target, "/api/v1/folders?x=1");
    EXPECT_EQ(seen.body, "{\"name\":\"a b\",\"parentId\":null}");
    EXPECT_EQ(seen.headers["content-type"], "application/json");  // added for a JSON body
    EXPECT_EQ(seen.headers["authorization"], "Bearer t0k");
    EXPECT_EQ(seen.headers["accept"], "application/json");
    EXPECT_FALSE(seen.headers.contains("expect"));
}

TEST_F(HttpServiceTest, AnyMethodGoesOutAsGivenWithOnlyItsOwnHeaders) {
    LoopbackServer server([](const SeenRequest&) {
        return std::string("HTTP/1.1 599 Made Up Here\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    });
    for (std::string method : {"MOVE", "DELETE", "GET"}) {
        auto answer = fetch({{"method", method},
                             {"url", server.url("/dav/a.txt")},
                             {"headers", {{"Destination", "/dav/b.txt"}, {"Overwrite", "F"}}}});
        ASSERT_TRUE(answer.contains("ok")) << error_of(answer);
        EXPECT_EQ(answer.at("ok").at("status"), 599);
        EXPECT_EQ(answer.at("ok").at("statusText"), "Made Up Here");
        EXPECT_EQ(answer.at("ok").at("data"), "");
        auto seen = server.requests().back();
        EXPECT_EQ(seen.method, method);
        EXPECT_EQ(seen.headers["destination"], "/dav/b.txt");
        EXPECT_FALSE(seen.headers.contains("accept")) << method;  // curl's own "*/*" left out
        EXPECT_EQ(seen.body, "");
    }
}

TEST_F(HttpServiceTest, FollowsNineRedirectsInARowButNotTen) {
    // /hop/N sends the client on to /hop/N-1; /hop/0 answers.
    LoopbackServer server([](const SeenRequest& request) {
        int left = std::stoi(request.target.substr(5));
        if (left == 0) return LoopbackServer::answer(200, "arrived");
        return LoopbackServer::answer(302, "", "Location: /hop/" + std::to_string(left - 1) + "\r\n");
    });
    auto nine = fetch({{"method", "GET"}, {"url", server.url("/hop/9")}});
    ASSERT_TRUE(nine.contains("ok")) << error_of(nine);
    EXPECT_EQ(nine.at("ok").at("data"), "arrived");
    EXPECT_EQ(nine.at("ok").at("url"), json::value(server.url("/hop/0")));
    EXPECT_FALSE(
        nine.at("ok").at("headers").as_object().contains("location"));  // the last response's fields only
    EXPECT_EQ(server.requests().size(), 10u);

    auto ten = fetch({{"method", "GET"}, {"url", server.url("/hop/10")}});
    EXPECT_TRUE(error_of(ten).starts_with("Network Error: ")) << error_of(ten);
    EXPECT_NE(error_of(ten).find("redirect"), std::string::npos) << error_of(ten);
}

TEST_F(HttpServiceTest, TransportFailuresRejectWithNetworkError) {
    int closed_port;
    {
        LoopbackServer gone([](const SeenRequest&) { return std::string(); });
        closed_port = gone.port();
    }
    auto refused =
        fetch({{"method", "GET"}, {"url", "http://127.0.0.1:" + std::to_string(closed_port) + "/"}});
    EXPECT_TRUE(error_of(refused).starts_with("Network Error: ")) << error_of(refused);

    // TLS against a server that only speaks plain HTTP.
    LoopbackServer plain([](const SeenRequest&) { return LoopbackServer::answer(200, "plain"); });
    auto tls = fetch({{"method", "GET"}, {"url", "https://127.0.0.1:" + std::to_string(plain.port()) + "/"}});
    EXPECT_TRUE(error_of(tls).starts_with("Network Error: ")) << error_of(tls);

    // A connection dropped without an answer.
    LoopbackServer hang_up([](const SeenRequest&) { return std::string(); });
    auto dropped = fetch({{"method", "GET"}, {"url", hang_up.url("/")}});
    EXPECT_TRUE(error_of(dropped).starts_with("Network Error: ")) << error_of(dropped);
}

TEST_F(HttpServiceTest, WithoutADescriptorLeftTheFailureSaysSo) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "the sanitizers' own checks need descriptors, and misreport without them";
#endif
    // No descriptor left for the socket: the text says so instead of blaming the server.
    LoopbackServer unreached([](const SeenRequest&) { return LoopbackServer::answer(200, ""); });
    std::vector<UniqueFd> taken;
    for (UniqueFd fd(open("/dev/null", O_RDONLY | O_CLOEXEC)); fd;
         fd = UniqueFd(open("/dev/null", O_RDONLY | O_CLOEXEC)))
        taken.push_back(std::move(fd));
    auto starved = fetch({{"method", "GET"}, {"url", unreached.url("/")}});
    taken.clear();
    EXPECT_TRUE(error_of(starved).starts_with("Network Error: ")) << error_of(starved);
    EXPECT_TRUE(error_of(starved).ends_with(": Too many open files (os error 24)")) << error_of(starved);
}

// A server that keeps every request waiting for its answer until released.
struct SilentServer {
    std::atomic<bool> release{false};
    LoopbackServer server{[this](const SeenRequest&) {
        for (int i = 0; i < 1000 && !release; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return LoopbackServer::answer(200, "late");
    }};
    ~SilentServer() { release = true; }
};

TEST_F(HttpServiceTest, GivesUpOnAStalledAnswer) {
    TearDown();
    start(HttpLimits{.stall_time = std::chrono::seconds(1)});
    SilentServer silent;
    auto stalled = fetch({{"method", "GET"}, {"url", silent.server.url("/slow")}});
    EXPECT_TRUE(error_of(stalled).starts_with("Network Error: ")) << error_of(stalled);
}

TEST_F(HttpServiceTest, ClosingTheAppCancelsTransfersInFlight) {
    SilentServer silent;
    std::thread closing([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        service_->on_exit();
    });
    auto cancelled = fetch({{"method", "GET"}, {"url", silent.server.url("/slow")}});
    closing.join();
    EXPECT_EQ(error_of(cancelled), "Network Error: the request was cancelled: the application is closing");
}

// Every request to it waits for an answer that never comes: connections are taken
// in by the system and never read.
struct UnansweringListener {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int port = 0;
    UnansweringListener() {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(fd, 1024) != 0 ||
            getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            std::abort();
        port = ntohs(address.sin_port);
    }
    ~UnansweringListener() { close(fd); }
};

TEST_F(HttpServiceTest, RequestsWaitingOnASilentServerHoldUpNoLocalWork) {
    UnansweringListener silent;
    const std::string url = "http://127.0.0.1:" + std::to_string(silent.port) + "/slow";
    // More than the shared worker pool has threads, however many cores there are.
    const int waiting = 2 * static_cast<int>(std::thread::hardware_concurrency()) + 16;
    auto client = new_client();
    std::vector<std::future<std::string>> requests;
    for (int i = 0; i < waiting; ++i) {
        auto answer = std::make_shared<std::promise<std::string>>();
        requests.push_back(answer->get_future());
        service_->handle("httpRequest",
                         CommandCall{"httpRequest",
                                     {{"client", client}, {"options", {{"method", "GET"}, {"url", url}}}},
                                     ReplyHandle(1, [answer](std::string m) { answer->set_value(m); })});
    }

    // What the store, the credentials and the file services run on.
    std::promise<void> ran;
    context_->run_blocking([&ran] { ran.set_value(); });
    EXPECT_EQ(ran.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready)
        << "local work waited for the network";
    for (auto& request : requests)
        EXPECT_EQ(request.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
            << "a request to the silent server was answered";

    service_->on_exit();
    for (auto& request : requests)
        EXPECT_EQ(error_of(json::parse(request.get()).as_object()),
                  "Network Error: the request was cancelled: the application is closing");
}

TEST_F(HttpServiceTest, AnswersInvalidUtf8AsReplacementCharacters) {
    LoopbackServer server(
        [](const SeenRequest&) { return LoopbackServer::answer(200, "ok \xFF\xC3(\xE2\x82\xAC"); });
    auto answer = fetch({{"method", "GET"}, {"url", server.url("/")}});
    ASSERT_TRUE(answer.contains("ok")) << error_of(answer);
    EXPECT_EQ(answer.at("ok").at("data"), "ok \xEF\xBF\xBD\xEF\xBF\xBD(\xE2\x82\xAC");
}

TEST_F(HttpServiceTest, RejectsMalformedRequestsAndDroppedClients) {
    LoopbackServer server([](const SeenRequest&) { return LoopbackServer::answer(200, "{}"); });
    std::string url = server.url("/");
    struct Case {
        json::object options;
        const char* error;
    } cases[] = {
        {{{"method", "GET"}, {"url", url}, {"headers", {{"X-A", "1\r\nX-Injected: 1"}}}},
         "invalid value of header X-A"},
        {{{"method", "GET"}, {"url", url}, {"headers", {{"Bad Name", "1"}}}},
         "invalid header name: Bad Name"},
        {{{"method", "GET /x"}, {"url", url}}, "invalid HTTP method: GET /x"},
        {{{"method", "POST"}, {"url", url}, {"body", {{"type", "Form"}, {"payload", json::object()}}}},
         "unsupported request body; expected {type: \"Json\", payload}"},
        {{{"method", "GET"}, {"url", url}, {"responseType", "binary"}},
         "unsupported response type; only \"text\""},
        {{{"method", "GET"}}, "missing required argument `url`"},
    };
    for (const auto& c : cases) EXPECT_EQ(error_of(fetch(c.options)), c.error);
    EXPECT_TRUE(server.requests().empty());

    auto client = new_client();
    EXPECT_TRUE(call("dropClient", {{"client", client}}).contains("ok"));
    EXPECT_EQ(error_of(fetch({{"method", "GET"}, {"url", url}}, client)),
              "no HTTP client with id " + std::to_string(client));
    EXPECT_EQ(error_of(call("dropClient", {{"client", client}})),
              "no HTTP client with id " + std::to_string(client));
}

TEST_F(HttpServiceTest, AClientReusesItsConnectionsAndSharesNoneWithAnother) {
    // Keeps each connection open for further requests, and counts connections.
    testing::LoopbackHttpServer server([](const testing::ReceivedRequest& request, int) {
        return testing::Reply{testing::http_response("200 OK", request.request_line())};
    });
    auto client = new_client();
    for (const char* path : {"/a", "/b"})
        EXPECT_TRUE(fetch({{"method", "GET"}, {"url", server.url(path)}}, client).contains("ok"));
    EXPECT_EQ(server.connections(), 1);
    for (const char* path : {"/c", "/d"})
        EXPECT_TRUE(fetch({{"method", "GET"}, {"url", server.url(path)}}).contains("ok"));
    EXPECT_EQ(server.connections(), 3) << "a request of a new client rode on another client's connection";
}

TEST_F(HttpServiceTest, ClientServesRequestsOneAfterAnotherAndAtOnce) {
    LoopbackServer server(
        [](const SeenRequest& request) { return LoopbackServer::answer(200, request.target); });
    auto client = new_client();
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(fetch({{"method", "GET"}, {"url", server.url("/n" + std::to_string(i))}}, client)
                      .at("ok")
                      .at("data"),
                  json::value("/n" + std::to_string(i)));
    std::vector<std::future<json::object>> running;
    for (int i = 0; i < 4; ++i)
        running.push_back(std::async(std::launch::async, [&, i] {
            return fetch({{"method", "GET"}, {"url", server.url("/c" + std::to_string(i))}}, client);
        }));
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(running[i].get().at("ok").at("data"), json::value("/c" + std::to_string(i)));
}

}  // namespace
}  // namespace qs
