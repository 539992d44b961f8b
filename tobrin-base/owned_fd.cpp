#include "tobrin-base/owned_fd.h"

#include <unistd.h>

namespace tobrin::base {

OwnedFd& OwnedFd::operator=(OwnedFd&& other) noexcept
{
    if (this != &other) {
        (void)close();
        m_fd = other.release();
    }
    return *this;
}

bool OwnedFd::close()
{
    int fd = release();
    // Linux frees the number even when close reports an error: it is never closed
    // again, or it could close a descriptor some other thread has been given since.
    return fd < 0 || ::close(fd) == 0;
}

} // namespace tobrin::base
