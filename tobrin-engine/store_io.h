#pragma once

// Internal to the engine library: the descriptor-level file writing of the models
// folder (partial downloads, unpacked files, imported models).

#include <cerrno>
#include <cstddef>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace tobrin::engine::detail {

inline std::error_code last_error()
{
    return { errno, std::generic_category() };
}

// Writes every byte, going on after an interrupted write; errno tells a failure.
inline bool write_all(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        ssize_t written = ::write(fd, data, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            return false;
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

// Closes its descriptor when it goes; `close()` reports what closing said.
class Descriptor {
public:
    explicit Descriptor(int fd = -1)
        : m_fd(fd)
    {
    }
    Descriptor(Descriptor&& other) noexcept
        : m_fd(std::exchange(other.m_fd, -1))
    {
    }
    Descriptor& operator=(Descriptor&& other) noexcept
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = std::exchange(other.m_fd, -1);
        return *this;
    }
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    int get() const { return m_fd; }
    explicit operator bool() const { return m_fd >= 0; }
    bool close() { return ::close(std::exchange(m_fd, -1)) == 0; }

private:
    int m_fd;
};

} // namespace tobrin::engine::detail
