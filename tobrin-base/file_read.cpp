#include "tobrin-base/file_read.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tobrin::base {

namespace {

class FileReadCategory : public std::error_category {
public:
    const char* name() const noexcept override { return "file read"; }
    std::string message(int value) const override
    {
        switch (static_cast<FileReadError>(value)) {
        case FileReadError::NotRegularFile: return "not a regular file";
        }
        return "unknown file read error";
    }
};

std::error_code last_error()
{
    return std::error_code(errno, std::generic_category());
}

class Descriptor {
public:
    explicit Descriptor(int fd)
        : m_fd(fd)
    {
    }
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

} // namespace

std::error_code make_error_code(FileReadError error)
{
    static const FileReadCategory category;
    return { static_cast<int>(error), category };
}

std::expected<std::string, std::error_code> read_whole_file(const std::filesystem::path& file)
{
    // O_NONBLOCK only matters for the open: a FIFO opens at once instead of waiting
    // for a writer, and is refused below. A regular file reads the same either way.
    Descriptor fd(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (fd.get() < 0)
        return std::unexpected(last_error());
    struct stat info { };
    if (::fstat(fd.get(), &info) != 0)
        return std::unexpected(last_error());
    if (!S_ISREG(info.st_mode))
        return std::unexpected(make_error_code(FileReadError::NotRegularFile));
    std::string content;
    content.reserve(static_cast<std::size_t>(info.st_size));
    char buffer[65536];
    while (true) {
        ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return std::unexpected(last_error());
        if (got == 0)
            break;
        content.append(buffer, static_cast<std::size_t>(got));
    }
    return content;
}

} // namespace tobrin::base
