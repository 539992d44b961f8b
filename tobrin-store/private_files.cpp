#include "tobrin-store/private_files.h"

#include "tobrin-base/log.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tobrin::store {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPrivateFilesLogTarget = "tobrin_store::private_files";

StoreError errno_error(const fs::path& path)
{
    return StoreError::io(fmt::format("{}: {}", path.string(), std::strerror(errno)));
}

// Narrows what `fd` names to `mode` when it is this user's `kind` (S_IFREG, S_IFDIR) and
// wider; anything else (a device, another user's file) is left as it is.
void narrow_open(int fd, const fs::path& path, mode_t kind, mode_t mode)
{
    struct stat status { };
    if (::fstat(fd, &status) != 0 || (status.st_mode & S_IFMT) != kind || status.st_uid != ::geteuid()
        || (status.st_mode & 077) == 0)
        return;
    if (::fchmod(fd, mode) != 0)
        TOBRIN_LOG_WARN(kPrivateFilesLogTarget, "cannot make {} private: {}", path.string(), std::strerror(errno));
}

} // namespace

std::expected<void, StoreError> make_private_folder(const fs::path& given, NarrowExisting narrow)
{
    // "data/" names the folder "data": only its parents get the usual mode.
    const fs::path folder = given.has_filename() ? given : given.parent_path();
    std::error_code error;
    if (folder.has_parent_path())
        fs::create_directories(folder.parent_path(), error);
    if (error)
        return std::unexpected(StoreError::io(fmt::format("{}: {}", folder.string(), error.message())));
    // Made private in one step: there is no moment in which another user could enter it.
    if (::mkdir(folder.c_str(), 0700) == 0)
        return {};
    if (errno != EEXIST)
        return std::unexpected(errno_error(folder));
    // O_NOFOLLOW: a link the user made is left alone, and so is the folder it names.
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (fs::is_directory(folder, error))
            return {};
        return std::unexpected(StoreError::io(fmt::format("{}: not a folder", folder.string())));
    }
    if (narrow == NarrowExisting::Yes)
        narrow_open(fd, folder, S_IFDIR, 0700);
    ::close(fd);
    return {};
}

std::expected<void, StoreError> make_private_file(const fs::path& file)
{
    int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return std::unexpected(errno_error(file));
    narrow_open(fd, file, S_IFREG, 0600);
    ::close(fd);
    return {};
}

void narrow_file_if_present(const fs::path& file)
{
    int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return;
    narrow_open(fd, file, S_IFREG, 0600);
    ::close(fd);
}

} // namespace tobrin::store
