#pragma once

// A file descriptor owned by one object: closed exactly once, when the owner goes or
// calls close(), and never -1. A moved-from owner holds -1 and closes nothing.

#include <utility>

namespace tobrin::base {

class OwnedFd {
public:
    OwnedFd() = default;
    explicit OwnedFd(int fd)
        : m_fd(fd)
    {
    }
    OwnedFd(OwnedFd&& other) noexcept
        : m_fd(other.release())
    {
    }
    OwnedFd& operator=(OwnedFd&& other) noexcept;
    ~OwnedFd() { (void)close(); }
    OwnedFd(const OwnedFd&) = delete;
    OwnedFd& operator=(const OwnedFd&) = delete;

    int get() const { return m_fd; }
    explicit operator bool() const { return m_fd >= 0; }
    // Hands the descriptor over: the caller closes it.
    int release() { return std::exchange(m_fd, -1); }
    // Closes now. The result matters for a written file: a late write error shows
    // here. True when closing succeeded or there was nothing left to close.
    bool close();

private:
    int m_fd { -1 };
};

} // namespace tobrin::base
