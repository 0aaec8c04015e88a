// Upload benchmark peer: an HTTP/1.1 server on 127.0.0.1 that reads each request
// (chunked or with a length), throws the body away and answers 201 with the
// number of body bytes it saw. Prints its port, then serves until killed.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

class Reader {
public:
    explicit Reader(int fd) : fd_(fd), buffer_(1 << 20) {}

    // Next byte; -1 when the peer is gone.
    int get() {
        if (pos_ == end_ && !refill()) return -1;
        return static_cast<unsigned char>(buffer_[pos_++]);
    }
    // Skips `count` bytes; false when the peer is gone first.
    bool skip(unsigned long long count) {
        while (count > 0) {
            if (pos_ == end_ && !refill()) return false;
            unsigned long long n = std::min<unsigned long long>(count, end_ - pos_);
            pos_ += n;
            count -= n;
        }
        return true;
    }
    bool line(std::string& out) {
        out.clear();
        for (int c; (c = get()) >= 0;) {
            if (c == '\n') {
                if (!out.empty() && out.back() == '\r') out.pop_back();
                return true;
            }
            out += static_cast<char>(c);
        }
        return false;
    }

private:
    bool refill() {
        ssize_t n = ::recv(fd_, buffer_.data(), buffer_.size(), 0);
        if (n <= 0) return false;
        pos_ = 0;
        end_ = static_cast<std::size_t>(n);
        return true;
    }
    int fd_;
    std::vector<char> buffer_;
    std::size_t pos_ = 0, end_ = 0;
};

bool header_is(const std::string& line, const char* name) {
    std::size_t n = std::strlen(name);
    return line.size() > n && strncasecmp(line.c_str(), name, n) == 0 && line[n] == ':';
}

void serve(int fd) {
    Reader reader(fd);
    std::string line;
    while (reader.line(line)) {
        if (line.empty()) continue;
        bool chunked = false;
        unsigned long long length = 0;
        while (reader.line(line) && !line.empty()) {
            if (header_is(line, "transfer-encoding")) chunked = line.find("chunked") != std::string::npos;
            if (header_is(line, "content-length")) length = std::stoull(line.substr(15));
        }
        unsigned long long received = 0;
        if (chunked) {
            while (true) {
                if (!reader.line(line)) return;
                unsigned long long size = std::stoull(line, nullptr, 16);
                if (size == 0) {
                    while (reader.line(line) && !line.empty()) {
                    }
                    break;
                }
                if (!reader.skip(size + 2)) return;
                received += size;
            }
        } else {
            if (!reader.skip(length)) return;
            received = length;
        }
        std::string body = "{\"received\":" + std::to_string(received) + "}";
        std::string reply = "HTTP/1.1 201 Created\r\ncontent-type: application/json\r\ncontent-length: " +
                            std::to_string(body.size()) + "\r\n\r\n" + body;
        if (::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL) < 0) return;
    }
}

}  // namespace

int main() {
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    int yes = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 16) != 0) {
        std::perror("discard_server");
        return 1;
    }
    socklen_t size = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
    std::printf("%d\n", ntohs(address.sin_port));
    std::fflush(stdout);
    while (true) {
        int fd = ::accept(listener, nullptr, nullptr);
        if (fd < 0) continue;
        std::thread([fd] {
            serve(fd);
            ::close(fd);
        }).detach();
    }
}
