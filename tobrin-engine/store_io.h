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

} // namespace tobrin::engine::detail
