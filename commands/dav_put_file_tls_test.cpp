// Uploads over TLS to a loopback server whose certificate is trusted only
// through SSL_CERT_FILE.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "commands/testing/command_call.hpp"
#include "commands/testing/loopback_http_server.hpp"

namespace qs {
namespace {

using ::testing::StartsWith;

// Answers every request on every connection with `reply` (by default 200
// "secure") after reading it whole; notes whether a client ever offered an
// application protocol (ALPN).
class LoopbackTlsServer {
public:
    LoopbackTlsServer(
        const std::string& certificate, const std::string& key,
        std::string reply = "HTTP/1.1 200 OK\r\ncontent-length: 6\r\nconnection: close\r\n\r\nsecure")
        : context_(SSL_CTX_new(TLS_server_method())), reply_(std::move(reply)) {
        SSL_CTX_use_certificate_file(context_, certificate.c_str(), SSL_FILETYPE_PEM);
        SSL_CTX_use_PrivateKey_file(context_, key.c_str(), SSL_FILETYPE_PEM);
        SSL_CTX_set_alpn_select_cb(
            context_,
            [](SSL*, const unsigned char**, unsigned char*, const unsigned char*, unsigned, void* self) {
                static_cast<LoopbackTlsServer*>(self)->alpn_offered_ = true;
                return SSL_TLSEXT_ERR_NOACK;
            },
            this);
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener_, 8);
        socklen_t length = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~LoopbackTlsServer() {
        stopping_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        ::close(listener_);
        SSL_CTX_free(context_);
    }

    std::string url(const std::string& host) const {
        return "https://" + host + ":" + std::to_string(port_) + "/up";
    }
    bool alpn_offered() const { return alpn_offered_; }
    int requests() const { return requests_; }

private:
    void serve() {
        while (!stopping_) {
            int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            SSL* ssl = SSL_new(context_);
            SSL_set_fd(ssl, fd);
            if (SSL_accept(ssl) == 1) {
                std::string received;
                char buffer[16384];
                // The request ends with the last chunk of its chunked body.
                while (received.find("\r\n0\r\n\r\n") == std::string::npos) {
                    int n = SSL_read(ssl, buffer, sizeof buffer);
                    if (n <= 0) break;
                    received.append(buffer, static_cast<std::size_t>(n));
                }
                if (received.starts_with("POST /up HTTP/1.1\r\n")) ++requests_;
                SSL_write(ssl, reply_.data(), static_cast<int>(reply_.size()));
                SSL_shutdown(ssl);
            }
            SSL_free(ssl);
            ::close(fd);
        }
    }

    SSL_CTX* context_;
    std::string reply_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> alpn_offered_{false};
    std::atomic<int> requests_{0};
    std::thread thread_;
};

// A self-signed certificate for localhost and 127.0.0.1, made by the openssl tool.
bool make_certificate(const std::filesystem::path& dir, const std::string& name) {
    std::string command =
        "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost"
        " -addext subjectAltName=DNS:localhost,IP:127.0.0.1 -keyout '" +
        (dir / (name + ".key")).string() + "' -out '" + (dir / (name + ".pem")).string() +
        "' >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

class ScopedCaFile {
public:
    explicit ScopedCaFile(const std::string& file) {
        if (const char* old = std::getenv("SSL_CERT_FILE")) old_ = old;
        ::setenv("SSL_CERT_FILE", file.c_str(), 1);
    }
    ~ScopedCaFile() {
        if (old_)
            ::setenv("SSL_CERT_FILE", old_->c_str(), 1);
        else
            ::unsetenv("SSL_CERT_FILE");
    }

private:
    std::optional<std::string> old_;
};

TEST(DavPutFileTls, TrustsOnlyTheCaFileNamedBySslCertFileAndOffersNoAlpn) {
    testing::TempDir dir;
    ASSERT_TRUE(make_certificate(dir.path(), "server") && make_certificate(dir.path(), "stranger"))
        << "the openssl tool is needed";
    LoopbackTlsServer server((dir.path() / "server.pem").string(), (dir.path() / "server.key").string());
    const std::string file = dir.write("a.txt", "abc").string();

    struct Case {
        std::string ca_file;
        std::string host;
        bool ok;
    };
    const Case cases[] = {
        {"server.pem", "127.0.0.1", true},
        {"server.pem", "localhost", true},
        {"stranger.pem", "127.0.0.1", false},  // a certificate nobody vouches for
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ca_file + " " + c.host);
        ScopedCaFile trust((dir.path() / c.ca_file).string());
        const std::string url = server.url(c.host);
        testing::Answer answer = testing::call_command("dav_put_file", {{"accessToken", "t"},
                                                                        {"url", url},
                                                                        {"filePath", file},
                                                                        {"parentId", "1"},
                                                                        {"relativePath", ""},
                                                                        {"filename", "a.txt"}});
        EXPECT_EQ(answer.ok, c.ok) << answer.error;
        if (c.ok)
            EXPECT_EQ(answer.text(), "secure");
        else
            EXPECT_THAT(answer.error,
                        StartsWith("Failed to send request: error sending request for url (" + url + "): "));
    }
    EXPECT_EQ(server.requests(), 2);
    EXPECT_FALSE(server.alpn_offered());
}

TEST(DavPutFileTls, ARedirectToPlainHttpCarriesNeitherRefererNorToken) {
    testing::TempDir dir;
    ASSERT_TRUE(make_certificate(dir.path(), "server")) << "the openssl tool is needed";
    testing::LoopbackHttpServer plain([](const testing::ReceivedRequest&, int) {
        return testing::Reply{testing::http_response("200 OK", "plain")};
    });
    LoopbackTlsServer server((dir.path() / "server.pem").string(), (dir.path() / "server.key").string(),
                             "HTTP/1.1 303 See Other\r\nlocation: " + plain.url("/landing") +
                                 "\r\ncontent-length: 0\r\nconnection: close\r\n\r\n");
    ScopedCaFile trust((dir.path() / "server.pem").string());
    testing::Answer answer =
        testing::call_command("dav_put_file", {{"accessToken", "t"},
                                               {"url", server.url("127.0.0.1")},
                                               {"filePath", dir.write("a", "abc").string()},
                                               {"parentId", "1"},
                                               {"relativePath", ""},
                                               {"filename", "a"}});
    EXPECT_TRUE(answer.ok) << answer.error;
    EXPECT_EQ(answer.text(), "plain");
    ASSERT_EQ(plain.requests().size(), 1u);
    EXPECT_EQ(plain.requests()[0].head,
              "GET /landing HTTP/1.1\r\naccept: application/json\r\nhost: 127.0.0.1:" +
                  std::to_string(plain.port()) + "\r\n\r\n");
}

}  // namespace
}  // namespace qs
