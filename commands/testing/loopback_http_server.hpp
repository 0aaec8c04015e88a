#pragma once
// A scripted HTTP/1.1 server on 127.0.0.1 (ephemeral port) for tests. It records
// every request exactly as it arrived (head, raw body with its chunk framing, and
// the decoded body) and answers each with whatever bytes the test returns, or
// holds the connection open without answering, or cuts it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace qs::testing {

struct ReceivedRequest {
    std::string head;      // request line and header lines, with the final empty line
    std::string raw_body;  // as on the wire
    std::string body;      // with the chunk framing removed

    std::string request_line() const { return head.substr(0, head.find("\r\n")); }

    // The first header of that name (compared without regard to case).
    std::optional<std::string> header(std::string_view name) const {
        std::size_t pos = head.find("\r\n");
        while (pos != std::string::npos && pos + 2 < head.size()) {
            std::size_t start = pos + 2;
            std::size_t end = head.find("\r\n", start);
            std::string line = head.substr(start, end - start);
            auto colon = line.find(':');
            if (colon != std::string::npos && colon == name.size() &&
                std::equal(name.begin(), name.end(), line.begin(),
                           [](char a, char b) { return std::tolower(a) == std::tolower(b); })) {
                std::string value = line.substr(colon + 1);
                while (!value.empty() && value.front() == ' ') value.erase(0, 1);
                return value;
            }
            pos = end;
        }
        return std::nullopt;
    }
};

struct Reply {
    std::string bytes;          // written as they are
    bool close = false;         // close the connection after writing
    bool hang = false;          // after the bytes, keep the connection until the client leaves
    bool stop_reading = false;  // neither read nor write any more until the server stops
};

inline std::string http_response(std::string_view status_line, std::string_view body,
                                 std::string_view extra_headers = "") {
    std::string text = "HTTP/1.1 ";
    text.append(status_line).append("\r\n").append(extra_headers);
    text.append("content-length: ").append(std::to_string(body.size())).append("\r\n\r\n").append(body);
    return text;
}

class LoopbackHttpServer {
public:
    using Responder = std::function<Reply(const ReceivedRequest& request, int index)>;
    // Asked once the head has arrived; a reply given here leaves the body unread.
    using HeadResponder = std::function<std::optional<Reply>(const ReceivedRequest& request, int index)>;

    explicit LoopbackHttpServer(Responder responder, HeadResponder head_responder = {})
        : responder_(std::move(responder)), head_responder_(std::move(head_responder)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int yes = 1;
        ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = 0;
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener_, 64);
        socklen_t length = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        acceptor_ = std::thread([this] { accept_loop(); });
    }

    ~LoopbackHttpServer() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            stopped_.notify_all();
            for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
        }
        ::shutdown(listener_, SHUT_RDWR);
        acceptor_.join();
        for (auto& worker : workers_) worker.join();
        ::close(listener_);
    }

    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    int port() const { return port_; }
    std::string url(std::string_view path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
    }

    std::vector<ReceivedRequest> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    int connections() const { return connections_.load(); }

private:
    void accept_loop() {
        while (!stopping_) {
            int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                if (stopping_) return;
                continue;
            }
            ++connections_;
            std::lock_guard lock(mutex_);
            if (stopping_) {
                ::close(fd);
                return;
            }
            open_.insert(fd);
            workers_.emplace_back([this, fd] { serve(fd); });
        }
    }

    // Reads until `buffer` holds `wanted` bytes; false when the peer is gone.
    static bool fill(int fd, std::string& buffer, std::size_t wanted) {
        char chunk[65536];
        while (buffer.size() < wanted) {
            ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
            if (got <= 0) return false;
            buffer.append(chunk, static_cast<std::size_t>(got));
        }
        return true;
    }

    static bool read_line(int fd, std::string& buffer, std::string& line) {
        std::size_t end;
        while ((end = buffer.find("\r\n")) == std::string::npos)
            if (!fill(fd, buffer, buffer.size() + 1)) return false;
        line = buffer.substr(0, end + 2);
        buffer.erase(0, end + 2);
        return true;
    }

    static bool read_body(int fd, std::string& buffer, ReceivedRequest& request) {
        auto encoding = request.header("transfer-encoding");
        if (encoding && encoding->find("chunked") != std::string::npos) {
            while (true) {
                std::string size_line;
                if (!read_line(fd, buffer, size_line)) return false;
                request.raw_body += size_line;
                std::size_t size = std::stoul(size_line, nullptr, 16);
                if (size == 0) {
                    std::string trailer;
                    do {
                        if (!read_line(fd, buffer, trailer)) return false;
                        request.raw_body += trailer;
                    } while (trailer != "\r\n");
                    return true;
                }
                if (!fill(fd, buffer, size + 2)) return false;
                request.raw_body += buffer.substr(0, size + 2);
                request.body += buffer.substr(0, size);
                buffer.erase(0, size + 2);
            }
        }
        if (auto length = request.header("content-length")) {
            std::size_t size = std::stoul(*length);
            if (!fill(fd, buffer, size)) return false;
            request.raw_body = request.body = buffer.substr(0, size);
            buffer.erase(0, size);
        }
        return true;
    }

    void serve(int fd) {
        std::string buffer;
        while (!stopping_ && serve_one(fd, buffer)) {
        }
        {
            std::lock_guard lock(mutex_);
            open_.erase(fd);
        }
        ::close(fd);
    }

    // Reads and answers one request; false when the connection ends.
    bool serve_one(int fd, std::string& buffer) {
        ReceivedRequest request;
        std::size_t end;
        while ((end = buffer.find("\r\n\r\n")) == std::string::npos)
            if (!fill(fd, buffer, buffer.size() + 1)) return false;
        request.head = buffer.substr(0, end + 4);
        buffer.erase(0, end + 4);
        int index = record(request);
        if (head_responder_)
            if (auto early = head_responder_(request, index)) return answer(fd, *early);
        bool complete = read_body(fd, buffer, request);
        update(index, request);
        return complete && answer(fd, responder_(request, index));
    }

    // Writes the reply; false when the connection ends here.
    bool answer(int fd, const Reply& reply) {
        if (reply.stop_reading) {
            std::unique_lock lock(mutex_);
            stopped_.wait(lock, [this] { return stopping_.load(); });
            return false;
        }
        std::size_t sent = 0;
        while (sent < reply.bytes.size()) {
            ssize_t n = ::send(fd, reply.bytes.data() + sent, reply.bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return false;
            sent += static_cast<std::size_t>(n);
        }
        if (reply.hang) {
            char sink[4096];
            while (!stopping_ && ::recv(fd, sink, sizeof sink, 0) > 0) {
            }
            return false;
        }
        return !reply.close;
    }

    int record(const ReceivedRequest& request) {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
        return static_cast<int>(requests_.size()) - 1;
    }
    void update(int index, const ReceivedRequest& request) {
        std::lock_guard lock(mutex_);
        requests_[static_cast<std::size_t>(index)] = request;
    }

    Responder responder_;
    HeadResponder head_responder_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> connections_{0};
    mutable std::mutex mutex_;
    std::condition_variable stopped_;
    std::vector<ReceivedRequest> requests_;
    std::set<int> open_;
    std::thread acceptor_;
    std::vector<std::thread> workers_;
};

}  // namespace qs::testing
