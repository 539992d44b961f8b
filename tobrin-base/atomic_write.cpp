#include "tobrin-base/atomic_write.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tobrin::base {

namespace {

std::error_code last_error()
{
    return std::error_code(errno, std::generic_category());
}

std::expected<void, std::error_code> write_and_sync(const std::filesystem::path& file, std::string_view bytes)
{
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return std::unexpected(last_error());
    // A temporary file a crash left behind keeps the mode it was made with. Only a
    // regular file is ours to change: a device standing under the name is not.
    struct stat status { };
    if (::fstat(fd, &status) != 0
        || (S_ISREG(status.st_mode) && (status.st_mode & 07777) != 0600 && ::fchmod(fd, 0600) != 0)) {
        auto error = last_error();
        ::close(fd);
        return std::unexpected(error);
    }
    if (auto written = write_all(fd, bytes, ::write); !written) {
        ::close(fd);
        return written;
    }
    if (::fsync(fd) != 0) {
        auto error = last_error();
        ::close(fd);
        return std::unexpected(error);
    }
    if (::close(fd) != 0)
        return std::unexpected(last_error());
    return {};
}

// The rename lives in the folder's entries; until they reach the disk a power cut
// can bring the old file back after we reported success.
std::expected<void, std::error_code> sync_folder(const std::filesystem::path& folder)
{
    int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return std::unexpected(last_error());
    int result = ::fsync(fd);
    auto error = last_error();
    ::close(fd);
    if (result != 0)
        return std::unexpected(error);
    return {};
}

} // namespace

std::expected<void, std::error_code> write_all(int fd, std::string_view bytes, WriteCall write)
{
    const char* data = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        ssize_t written = write(fd, data, left);
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            return std::unexpected(last_error());
        if (written == 0)
            return std::unexpected(std::make_error_code(std::errc::io_error));
        data += written;
        left -= static_cast<std::size_t>(written);
    }
    return {};
}

std::expected<void, std::error_code> write_file_atomically(const std::filesystem::path& target, std::string_view bytes)
{
    std::filesystem::path temp = target;
    temp += ".tmp";
    if (auto written = write_and_sync(temp, bytes); !written) {
        std::error_code ignored;
        std::filesystem::remove(temp, ignored);
        return written;
    }
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        auto error = last_error();
        std::error_code ignored;
        std::filesystem::remove(temp, ignored);
        return std::unexpected(error);
    }
    return sync_folder(target.parent_path());
}

} // namespace tobrin::base
