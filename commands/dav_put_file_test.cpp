#include <arpa/inet.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <random>

#include "commands/testing/command_call.hpp"
#include "commands/testing/loopback_http_server.hpp"
#include "core/unique_fd.hpp"
#include "core/utf8.hpp"

namespace qs {
namespace {

using testing::Answer;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using testing::http_response;
using testing::LoopbackHttpServer;
using ::testing::MatchesRegex;
using testing::ReceivedRequest;
using testing::Reply;
using ::testing::StartsWith;
using testing::TempDir;

struct Upload {
    std::string access_token = "secret";
    std::string url;
    std::string file_path;
    std::string parent_id = "7";
    std::string relative_path = "/docs/a.txt";
    std::string filename = "a.txt";

    json::object args() const {
        return {{"accessToken", access_token},   {"url", url},
                {"filePath", file_path},         {"parentId", parent_id},
                {"relativePath", relative_path}, {"filename", filename}};
    }
    Answer run() const { return testing::call_command("dav_put_file", args()); }
};

std::string boundary_of(const ReceivedRequest& request) {
    std::string type = request.header("content-type").value_or("");
    const std::string prefix = "multipart/form-data; boundary=";
    return type.starts_with(prefix) ? type.substr(prefix.size()) : "";
}

std::string form_body(const std::string& boundary, const std::string& parent_id,
                      const std::string& relative_path, const std::string& escaped_filename,
                      const std::string& content) {
    return "--" + boundary + "\r\nContent-Disposition: form-data; name=\"parentId\"\r\n\r\n" + parent_id +
           "\r\n--" + boundary + "\r\nContent-Disposition: form-data; name=\"relativePath\"\r\n\r\n" +
           relative_path + "\r\n--" + boundary +
           "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + escaped_filename +
           "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + content + "\r\n--" + boundary + "--\r\n";
}

std::string random_bytes(std::size_t size, unsigned seed) {
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (char& b : bytes) b = static_cast<char>(generator());
    return bytes;
}

// Sets an environment variable for the life of the object.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        ::setenv(name, value, 1);
    }
    ~ScopedEnv() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

Reply answer_with(std::string status_line, std::string body = "", std::string headers = "") {
    return Reply{http_response(status_line, body, headers)};
}

TEST(DavPutFile, SendsExactlyTheRequestOnTheWire) {
    TempDir dir;
    const std::string content("line one\r\n\0\xff binary", 19);
    LoopbackHttpServer server([](const ReceivedRequest&, int) {
        return answer_with("201 Created", R"({"fileEntry":{"id":5}})", "content-type: application/json\r\n");
    });
    Upload upload;
    upload.url = server.url("/api/v1/uploads-json?x=1#part");
    upload.file_path = dir.write("a.txt", content).string();

    Answer answer = upload.run();
    ASSERT_TRUE(answer.ok) << answer.error;
    EXPECT_EQ(answer.text(), R"({"fileEntry":{"id":5}})");

    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& request = requests[0];
    const std::string boundary = boundary_of(request);
    EXPECT_THAT(boundary, MatchesRegex("[0-9a-f]{16}-[0-9a-f]{16}-[0-9a-f]{16}-[0-9a-f]{16}"));
    EXPECT_EQ(request.head,
              "POST /api/v1/uploads-json?x=1 HTTP/1.1\r\n"
              "authorization: Bearer secret\r\n"
              "accept: application/json\r\n"
              "content-type: multipart/form-data; boundary=" +
                  boundary +
                  "\r\n"
                  "host: 127.0.0.1:" +
                  std::to_string(server.port()) +
                  "\r\n"
                  "transfer-encoding: chunked\r\n\r\n");
    const std::string body = form_body(boundary, "7", "/docs/a.txt", "a.txt", content);
    EXPECT_EQ(request.body, body);
    // The server has taken the chunk framing apart; it must end with the last chunk.
    EXPECT_THAT(request.raw_body, EndsWith("\r\n0\r\n\r\n"));

    // Every call draws a new boundary.
    ASSERT_TRUE(upload.run().ok);
    EXPECT_NE(boundary_of(server.requests().at(1)), boundary);
}

TEST(DavPutFile, BuildsTheFormFromItsArguments) {
    struct Case {
        std::string name;
        std::string content;
        Upload upload;
        std::string escaped_filename;
        std::string local_name = "f";
    };
    auto with = [](auto change) {
        Upload upload;
        change(upload);
        return upload;
    };
    const Case cases[] = {
        {"empty file", "", Upload{}, "a.txt"},
        {"empty relative path", "abc", with([](Upload& u) { u.relative_path = ""; }), "a.txt"},
        {"parent id null", "abc", with([](Upload& u) { u.parent_id = "null"; }), "a.txt"},
        {"escaped file name", "abc",
         with([](Upload& u) { u.filename = "we\\ird \"na\r\nme\" \xc3\xa9t\xc3\xa9.txt"; }),
         "we\\\\ird \\\"na\\\r\\\nme\\\" \xc3\xa9t\xc3\xa9.txt"},
        {"empty token", "abc", with([](Upload& u) { u.access_token = ""; }), "a.txt"},
        // Several megabytes and a long relative path cross every buffer boundary.
        {"large file", random_bytes(3 * 1024 * 1024 + 17, 1),
         with([](Upload& u) { u.relative_path = "/" + std::string(100'000, 'r'); }), "a.txt"},
        // The page names such a file in the text form the listing gave it.
        {"local name not UTF-8", "abc", Upload{}, "a.txt", "caf\xE9\xFF"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        LoopbackHttpServer server([](const ReceivedRequest&, int) { return answer_with("200 OK", "ok"); });
        Upload upload = c.upload;
        upload.url = server.url("/up");
        upload.file_path = name_to_text(dir.write(c.local_name, c.content).string());
        Answer answer = upload.run();
        EXPECT_TRUE(answer.ok) << answer.error;
        auto requests = server.requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].header("authorization"), "Bearer " + upload.access_token);
        const std::string expected = form_body(boundary_of(requests[0]), upload.parent_id,
                                               upload.relative_path, c.escaped_filename, c.content);
        EXPECT_EQ(requests[0].body.size(), expected.size());
        EXPECT_TRUE(requests[0].body == expected);
    }
}

TEST(DavPutFile, StatusDecidesBetweenBodyAndFailure) {
    struct Case {
        std::string response;
        bool ok;
        std::string text;
    };
    // The server's own reason phrases are ignored: the texts come from our table.
    const Case cases[] = {
        {http_response("201 Whatever", R"({"id":1})"), true, R"({"id":1})"},
        {"HTTP/1.1 204 No Content\r\n\r\n", true, ""},
        {http_response("200 OK", ""), true, ""},
        {http_response("203 Whatever", "x"), true, "x"},
        {http_response("401 Whatever", "token expired"), false,
         "Request failed with status code: 401 Unauthorized"},
        {http_response("599 Whatever", "x"), false,
         "Request failed with status code: 599 <unknown status code>"},
        {http_response("425 Too Early", ""), false,
         "Request failed with status code: 425 <unknown status code>"},
        {http_response("500 Whatever", "x"), false,
         "Request failed with status code: 500 Internal Server Error"},
        {http_response("307 Whatever", "", "location: /elsewhere\r\n"), false,
         "Request failed with status code: 307 Temporary Redirect"},
        {http_response("308 Whatever", "", "location: /elsewhere\r\n"), false,
         "Request failed with status code: 308 Permanent Redirect"},
        {http_response("302 Whatever", ""), false, "Request failed with status code: 302 Found"},
    };
    TempDir dir;
    const auto file = dir.write("a.txt", "abc").string();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.response);
        LoopbackHttpServer server([&](const ReceivedRequest&, int) { return Reply{c.response}; });
        Upload upload;
        upload.url = server.url("/up");
        upload.file_path = file;
        Answer answer = upload.run();
        EXPECT_EQ(answer.ok, c.ok);
        EXPECT_EQ(answer.text(), c.text);
        EXPECT_EQ(server.requests().size(), 1u) << "307/308 and a missing location are not followed";
    }
}

TEST(DavPutFile, FollowsSeeOtherRedirectsWithGetAndWithoutTheFile) {
    TempDir dir;
    const auto file = dir.write("a.txt", random_bytes(200'000, 2)).string();
    LoopbackHttpServer elsewhere(
        [](const ReceivedRequest&, int) { return answer_with("200 OK", "from elsewhere"); });
    struct Case {
        std::string status;
        std::string location;
        bool answered_before_body;  // the server redirects without reading the upload
        bool same_origin;
        std::string answer;
    };
    const Case cases[] = {
        {"302 Found", "/next?q=1", false, true, "done"},
        {"301 Moved Permanently", "/next?q=1", true, true, "done"},
        {"303 See Other", elsewhere.url("/there"), false, false, "from elsewhere"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        auto redirect = Reply{http_response(c.status, "moved", "location: " + c.location + "\r\n"), true};
        LoopbackHttpServer server(
            [&](const ReceivedRequest&, int index) {
                return index == 0 ? redirect : answer_with("200 OK", "done");
            },
            [&](const ReceivedRequest&, int index) -> std::optional<Reply> {
                if (index == 0 && c.answered_before_body) return redirect;
                return std::nullopt;
            });
        Upload upload;
        upload.url = server.url("/up");
        upload.file_path = file;
        Answer answer = upload.run();
        ASSERT_TRUE(answer.ok) << answer.error;
        EXPECT_EQ(answer.text(), c.answer);

        auto followed = c.same_origin ? server.requests().at(1) : elsewhere.requests().back();
        const auto& target = c.same_origin ? server : elsewhere;
        std::string expected =
            "GET " + (c.same_origin ? std::string("/next?q=1") : std::string("/there")) + " HTTP/1.1\r\n";
        if (c.same_origin) expected += "authorization: Bearer secret\r\n";  // dropped for another port
        expected += "accept: application/json\r\nhost: 127.0.0.1:" + std::to_string(target.port()) +
                    "\r\nreferer: " + server.url("/up") + "\r\n\r\n";
        EXPECT_EQ(followed.head, expected);
        EXPECT_EQ(followed.raw_body, "");
        EXPECT_EQ(server.requests().size(), c.same_origin ? 2u : 1u) << "the file goes out once";
    }
}

TEST(DavPutFile, FollowsNineRedirectsAndFailsOnTheTenth) {
    TempDir dir;
    const auto file = dir.write("a.txt", "abc").string();
    for (int redirects : {9, 10}) {
        SCOPED_TRACE(redirects);
        LoopbackHttpServer server([&](const ReceivedRequest&, int index) {
            if (index < redirects)
                return answer_with("302 Found", "", "location: /r" + std::to_string(index + 1) + "\r\n");
            return answer_with("200 OK", "end");
        });
        Upload upload;
        upload.url = server.url("/up");
        upload.file_path = file;
        Answer answer = upload.run();
        EXPECT_EQ(server.requests().size(), 10u);
        if (redirects == 9) {
            EXPECT_TRUE(answer.ok) << answer.error;
            EXPECT_EQ(answer.text(), "end");
        } else {
            EXPECT_FALSE(answer.ok);
            EXPECT_EQ(answer.error, "Failed to send request: error following redirect for url (" +
                                        server.url("/r9") + "): too many redirects");
        }
    }
}

TEST(DavPutFile, DecodesTheAnswerByCharsetAndByteOrderMark) {
    struct Case {
        std::string headers;
        std::string body;
        std::string text;
    };
    const Case cases[] = {
        // ISO-8859-1 is read as windows-1252: 0x80 is the euro sign.
        {"content-type: text/plain; charset=ISO-8859-1\r\n", "caf\xe9 \x80", "caf\xc3\xa9 \xe2\x82\xac"},
        // The UTF-16LE byte-order mark wins over the label.
        {"content-type: application/json; charset=iso-8859-1\r\n", std::string("\xff\xfe{\0}\0", 6), "{}"},
        {"", "ok\xff", "ok\xef\xbf\xbd"},
    };
    TempDir dir;
    const auto file = dir.write("a.txt", "abc").string();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.headers);
        LoopbackHttpServer server(
            [&](const ReceivedRequest&, int) { return answer_with("200 OK", c.body, c.headers); });
        Upload upload;
        upload.url = server.url("/up");
        upload.file_path = file;
        Answer answer = upload.run();
        ASSERT_TRUE(answer.ok) << answer.error;
        EXPECT_EQ(answer.text(), c.text);
    }
}

TEST(DavPutFile, ABodyThatBreaksOffIsAnEmptyResponseBody) {
    TempDir dir;
    const auto file = dir.write("a.txt", "abc").string();
    for (std::string cut :
         {std::string("HTTP/1.1 200 OK\r\ncontent-length: 100\r\n\r\n{\"fileEn"),
          std::string("HTTP/1.1 201 Created\r\ntransfer-encoding: chunked\r\n\r\n20\r\n{\"fi")}) {
        SCOPED_TRACE(cut);
        LoopbackHttpServer server([&](const ReceivedRequest&, int) { return Reply{cut, true}; });
        Upload upload;
        upload.url = server.url("/up");
        upload.file_path = file;
        Answer answer = upload.run();
        EXPECT_TRUE(answer.ok) << answer.error;
        EXPECT_EQ(answer.text(), "Empty response body");
    }
}

TEST(DavPutFile, ArgumentErrorsRejectTheFirstBadKeyBeforeAnythingIsSent) {
    LoopbackHttpServer server([](const ReceivedRequest&, int) { return answer_with("200 OK", "ok"); });
    TempDir dir;
    Upload valid;
    valid.url = server.url("/up");
    valid.file_path = dir.write("a.txt", "abc").string();
    auto without = [&](std::initializer_list<const char*> keys) {
        json::object args = valid.args();
        for (const char* key : keys) args.erase(key);
        return args;
    };
    auto with = [&](const char* key, json::value value) {
        json::object args = valid.args();
        args[key] = std::move(value);
        return args;
    };
    const std::string prefix = "invalid args `";
    struct Case {
        json::object args;
        std::string error;
    };
    const Case cases[] = {
        {{},
         "accessToken` for command `dav_put_file`: command dav_put_file missing required key accessToken"},
        {without({"url", "filename"}),
         "url` for command `dav_put_file`: command dav_put_file missing required key url"},
        {with("parentId", 7),
         "parentId` for command `dav_put_file`: invalid type: integer `7`, expected a string"},
        {with("filename", nullptr),
         "filename` for command `dav_put_file`: invalid type: null, expected a string"},
        {with("relativePath", json::array{}),
         "relativePath` for command `dav_put_file`: invalid type: sequence, expected a string"},
        {[&] {
             auto args = with("accessToken", 1.5);
             args.erase("filePath");
             return args;
         }(),
         "accessToken` for command `dav_put_file`: invalid type: floating point `1.5`, expected a string"},
    };
    for (const auto& c : cases) {
        Answer answer = testing::call_command("dav_put_file", c.args);
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.error, prefix + c.error);
    }
    EXPECT_EQ(server.connections(), 0);
}

TEST(DavPutFile, RefusesBadFilesTokensAndUrlsWithoutSending) {
    LoopbackHttpServer server([](const ReceivedRequest&, int) { return answer_with("200 OK", "ok"); });
    TempDir dir;
    const std::string file = dir.write("a.txt", "abc").string();
    const std::string missing = (dir.path() / "missing.txt").string();
    // What is not a regular file has no end to send, or only a wrong one.
    const std::string zeros = (dir.path() / "zeros").string();
    ASSERT_EQ(::symlink("/dev/zero", zeros.c_str()), 0);
    const std::string pipe = (dir.path() / "pipe").string();
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const std::string socket_path = (dir.path() / "socket").string();
    UniqueFd socket_fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    socket_path.copy(address.sun_path, sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(socket_fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    struct Case {
        std::string token, url, path;
        std::string error;
    };
    const std::string good = server.url("/up");
    const Case cases[] = {
        {"t", good, missing, "Error opening file: No such file or directory (os error 2)"},
        {"t", good, dir.path().string(), "Error opening file: Is a directory (os error 21)"},
        {"t", good, zeros, "Error opening file: not a regular file: it is a character device"},
        {"t", good, pipe, "Error opening file: not a regular file: it is a named pipe"},
        {"t", good, socket_path, "Error opening file: not a regular file: it is a socket"},
        {"t", good, file + std::string("\0x", 2),
         "Error opening file: paths passed to the operating system cannot contain NULs"},
        {"a\nb", good, file, "Failed to send request: builder error: failed to parse header value"},
        {"a\x7f", good, file, "Failed to send request: builder error: failed to parse header value"},
        {"a\nb", good, missing, "Error opening file: No such file or directory (os error 2)"},
        {"t", "", file, "Failed to send request: builder error: relative URL without a base"},
        {"a\nb", "", file, "Failed to send request: builder error: relative URL without a base"},
        {"t", "/uploads-json", file, "Failed to send request: builder error: relative URL without a base"},
        {"t", "ftp://127.0.0.1/x", file,
         "Failed to send request: builder error for url (ftp://127.0.0.1/x): URL scheme is not allowed"},
        {"a\nb", "ftp://127.0.0.1/x", file,
         "Failed to send request: builder error: failed to parse header value"},
        {"t", "http://127.0.0.1:99999/x", file, "Failed to send request: builder error: invalid port number"},
    };
    for (const auto& c : cases) {
        Answer answer = Upload{c.token, c.url, c.path}.run();
        EXPECT_FALSE(answer.ok) << c.url << " " << c.path;
        EXPECT_EQ(answer.error, c.error);
    }
    EXPECT_EQ(server.connections(), 0);
}

TEST(DavPutFile, TransportFailuresAreSendFailuresWithTheUrl) {
    TempDir dir;
    const auto file = dir.write("a.txt", "abc").string();
    // A port that was free a moment ago: nothing listens there.
    int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(probe);
    const std::string closed = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/up";

    Answer refused = Upload{"t", closed, file}.run();
    EXPECT_FALSE(refused.ok);
    EXPECT_THAT(refused.error,
                StartsWith("Failed to send request: error sending request for url (" + closed + "): "));
    EXPECT_THAT(refused.error, HasSubstr("Connection refused (os error 111)"));

    // A server that closes instead of answering.
    LoopbackHttpServer closing([](const ReceivedRequest&, int) { return Reply{"HTTP/1.1 200 O", true}; });
    Answer cut = Upload{"t", closing.url("/up"), file}.run();
    EXPECT_FALSE(cut.ok);
    EXPECT_THAT(cut.error, StartsWith("Failed to send request: error sending request for url (" +
                                      closing.url("/up") + "): "));
}

TEST(DavPutFile, AStalledPeerEndsTheCallAtTheStallLimit) {
    ScopedEnv stall("QS_UPLOAD_STALL_SECONDS", "1");
    TempDir dir;
    const auto small = dir.write("small.txt", "abc").string();
    // Bigger than what the loopback socket buffers can absorb.
    const auto big = dir.path() / "big.bin";
    {
        std::ofstream out(big, std::ios::binary);
        out.seekp(64 * 1024 * 1024 - 1);
        out.put('x');
    }
    struct Case {
        std::string name;
        std::string file;
        LoopbackHttpServer::HeadResponder on_head;
        Reply reply;
        bool ok;
        std::string text_start;
    };
    auto stop_reading = [](const ReceivedRequest&, int) -> std::optional<Reply> {
        return Reply{.bytes = "", .stop_reading = true};
    };
    const std::string stalled = "): connection stalled: nothing sent or received for 1 s";
    Case cases[] = {
        {"never answers", small, {}, Reply{.bytes = "", .hang = true}, false, stalled},
        {"stops reading the upload", big.string(), stop_reading, {}, false, stalled},
        {"stops in the middle of the answer",
         small,
         {},
         Reply{.bytes = "HTTP/1.1 200 OK\r\ncontent-length: 10\r\n\r\nabc", .hang = true},
         true,
         "Empty response body"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackHttpServer server([&](const ReceivedRequest&, int) { return c.reply; }, c.on_head);
        Upload upload{"t", server.url("/up"), c.file};
        Answer answer = upload.run();
        EXPECT_EQ(answer.ok, c.ok) << answer.text();
        if (c.ok)
            EXPECT_EQ(answer.text(), c.text_start);
        else
            EXPECT_EQ(answer.error,
                      "Failed to send request: error sending request for url (" + upload.url + c.text_start);
    }
}

TEST(DavPutFile, CallsRunAtOnceEachOnItsOwnConnection) {
    constexpr int kCalls = 5;
    std::mutex mutex;
    std::condition_variable all_arrived;
    int arrived = 0;
    // No call is answered before all have arrived: only calls running side by side can pass.
    LoopbackHttpServer server([&](const ReceivedRequest& request, int) {
        std::unique_lock lock(mutex);
        ++arrived;
        all_arrived.notify_all();
        bool together =
            all_arrived.wait_for(lock, std::chrono::seconds(20), [&] { return arrived == kCalls; });
        return answer_with(together ? "200 OK" : "503 Service Unavailable", request.request_line());
    });
    TempDir dir;
    std::vector<testing::PendingCall> calls;
    for (int i = 0; i < kCalls; ++i) {
        Upload upload{"t", server.url("/up"), dir.write("f" + std::to_string(i), std::to_string(i)).string()};
        calls.push_back(testing::start_command("dav_put_file", upload.args()));
    }
    for (auto& call : calls) {
        Answer answer = call.wait();
        EXPECT_TRUE(answer.ok) << answer.error;
    }
    EXPECT_EQ(server.connections(), kCalls);
}

TEST(DavPutFile, AtMostEightRunAtOnceAndTheRestWaitInTheirOrder) {
    constexpr int kCalls = 12;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> arrived;  // the files, in the order their uploads reached the server
    int released = 0;                  // how many of the arrived may be answered, in arrival order
    LoopbackHttpServer server([&](const ReceivedRequest& request, int) {
        std::unique_lock lock(mutex);
        const std::size_t position = arrived.size();
        arrived.push_back(request.body.substr(request.body.rfind("\r\n\r\n") + 4, 3));
        changed.notify_all();
        // Bounded, so a call that is never released fails the test instead of hanging it.
        changed.wait_for(lock, std::chrono::seconds(60),
                         [&] { return released > static_cast<int>(position); });
        return answer_with("200 OK", "stored");
    });
    TempDir dir;
    std::vector<testing::PendingCall> calls;
    for (int i = 0; i < kCalls; ++i) {
        char name[4];
        std::snprintf(name, sizeof name, "f%02d", i);
        Upload upload{"t", server.url("/up"), dir.write(name, name).string()};
        calls.push_back(testing::start_command("dav_put_file", upload.args()));
    }
    auto wait_for_arrivals = [&](std::size_t count, std::chrono::seconds limit) {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, limit, [&] { return arrived.size() >= count; });
        return arrived;
    };

    auto first = wait_for_arrivals(8, std::chrono::seconds(60));
    ASSERT_EQ(first.size(), 8u);
    EXPECT_THAT(first,
                ::testing::UnorderedElementsAre("f00", "f01", "f02", "f03", "f04", "f05", "f06", "f07"));
    // A ninth would come at once if nothing held it; a second is long enough to show it.
    EXPECT_EQ(wait_for_arrivals(9, std::chrono::seconds(1)).size(), 8u);

    // Each upload that ends lets the next waiting one go, in the order they were called.
    for (int next = 8; next < kCalls; ++next) {
        {
            std::lock_guard lock(mutex);
            ++released;
        }
        changed.notify_all();
        auto now = wait_for_arrivals(next + 1, std::chrono::seconds(60));
        ASSERT_EQ(now.size(), static_cast<std::size_t>(next + 1));
        char name[4];
        std::snprintf(name, sizeof name, "f%02d", next);
        EXPECT_EQ(now.back(), name);
    }
    {
        std::lock_guard lock(mutex);
        released = kCalls;
    }
    changed.notify_all();
    for (auto& call : calls) {
        Answer answer = call.wait();
        EXPECT_TRUE(answer.ok) << answer.error;
    }
}

// Uploads to a server that takes connections in and never reads them, with all
// but a few of the process's descriptors taken. Whatever the upload lacks (its
// file, a socket, the trust-root file), the failure says that descriptors ran out;
// with enough of them it waits for the server like any other.
TEST(DavPutFile, FailuresForWantOfDescriptorsSaySo) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "the sanitizers' own checks need descriptors, and misreport without them";
#endif
    ScopedEnv stall("QS_UPLOAD_STALL_SECONDS", "1");
    ScopedEnv connect("QS_UPLOAD_CONNECT_SECONDS", "1");  // the TLS handshake counts as connecting
    ScopedEnv roots("SSL_CERT_FILE", "/etc/ssl/certs/ca-certificates.crt");
    UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), length), 0);
    ASSERT_EQ(::listen(listener.get(), 64), 0);
    ASSERT_EQ(::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::string port = std::to_string(ntohs(address.sin_port));
    TempDir dir;
    const std::string file = dir.write("a.txt", "abc").string();

    int short_of_descriptors = 0, waited = 0;
    for (std::string scheme : {"http", "https"}) {
        for (int free_descriptors = 0; free_descriptors <= 6; ++free_descriptors) {
            SCOPED_TRACE(scheme + ", descriptors left: " + std::to_string(free_descriptors));
            std::vector<UniqueFd> taken;
            while (true) {
                UniqueFd fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
                if (!fd) break;
                taken.push_back(std::move(fd));
            }
            ASSERT_GT(taken.size(), static_cast<std::size_t>(free_descriptors));
            taken.resize(taken.size() - free_descriptors);
            Answer answer = Upload{"t", scheme + "://127.0.0.1:" + port + "/up", file}.run();
            taken.clear();

            ASSERT_FALSE(answer.ok) << answer.text();
            if (answer.error.ends_with("connection stalled: nothing sent or received for 1 s") ||
                answer.error.ends_with("SSL connection timeout")) {
                ++waited;
            } else {
                EXPECT_THAT(answer.error, HasSubstr("Too many open files (os error 24)"));
                ++short_of_descriptors;
            }
        }
    }
    EXPECT_GT(short_of_descriptors, 0);
    EXPECT_GT(waited, 0) << "with descriptors enough, the failure is not blamed on them";
}

}  // namespace
}  // namespace qs
