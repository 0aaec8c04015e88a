#pragma once
// Owns one open file descriptor and closes it when dropped.
#include <utility>

namespace qs {

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    ~UniqueFd();
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    // Closes the one held, if any, and takes `fd` instead.
    void reset(int fd = -1);
    // Closes now so that a failing close (a late write error) can be reported.
    int close();

private:
    int fd_ = -1;
};

}  // namespace qs
