#include "tobrin-base/file_read.h"

#include <cerrno>
#include <cstdint>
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
        case FileReadError::TooLarge: return "file too large";
        }
        return "unknown file read error";
    }
};

std::error_code last_read_error()
{
    return std::error_code(errno, std::generic_category());
}

} // namespace

std::error_code make_error_code(FileReadError error)
{
    static const FileReadCategory category;
    return { static_cast<int>(error), category };
}

std::expected<OwnedFd, std::error_code> open_regular_file(const std::filesystem::path& file)
{
    // O_NONBLOCK only matters for the open: a FIFO opens at once instead of waiting
    // for a writer, and is refused below. It is cleared again for the reads.
    OwnedFd fd(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (fd.get() < 0)
        return std::unexpected(last_read_error());
    struct stat info { };
    if (::fstat(fd.get(), &info) != 0)
        return std::unexpected(last_read_error());
    if (S_ISDIR(info.st_mode))
        return std::unexpected(std::make_error_code(std::errc::is_a_directory));
    if (!S_ISREG(info.st_mode))
        return std::unexpected(make_error_code(FileReadError::NotRegularFile));
    int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
        return std::unexpected(last_read_error());
    return fd;
}

std::expected<std::string, std::error_code> read_whole_file(const std::filesystem::path& file, std::size_t max_bytes)
{
    auto fd = open_regular_file(file);
    if (!fd)
        return std::unexpected(fd.error());
    struct stat info { };
    if (::fstat(fd->get(), &info) != 0)
        return std::unexpected(last_read_error());
    if (info.st_size < 0 || static_cast<std::uint64_t>(info.st_size) > max_bytes)
        return std::unexpected(make_error_code(FileReadError::TooLarge));
    std::string content;
    content.reserve(static_cast<std::size_t>(info.st_size));
    char buffer[65536];
    while (true) {
        ssize_t got = ::read(fd->get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return std::unexpected(last_read_error());
        if (got == 0)
            break;
        // The size seen first is not a promise: the file may grow while it is read, and
        // files under /proc report none at all.
        if (static_cast<std::size_t>(got) > max_bytes - content.size())
            return std::unexpected(make_error_code(FileReadError::TooLarge));
        content.append(buffer, static_cast<std::size_t>(got));
    }
    return content;
}

} // namespace tobrin::base
