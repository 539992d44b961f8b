#pragma once

// File modes in tests: a umask of the test's choosing while it runs, and the mode a
// path was given.

#include <sys/stat.h>

#include <filesystem>

namespace tobrin::testing {

// Sets the umask until the end of the scope. With 0 a file gets exactly the mode it was
// made with, as on a system whose umask is 0; 022 is the common one.
class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask)
        : m_old(::umask(mask))
    {
    }
    ~ScopedUmask() { ::umask(m_old); }
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

private:
    mode_t m_old;
};

// The permission bits of the path itself (a link is not followed); 07777, which nothing
// is made with, when there is nothing there.
inline mode_t mode_of(const std::filesystem::path& path)
{
    struct stat status { };
    return ::lstat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 07777;
}

} // namespace tobrin::testing
