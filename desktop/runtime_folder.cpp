#include "desktop/runtime_folder.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace tobrin::desktop {

std::expected<std::filesystem::path, DesktopError> private_runtime_folder(std::string_view app_id,
                                                                          std::optional<std::filesystem::path> base)
{
    std::filesystem::path folder;
    if (base) {
        folder = *base / std::string(app_id);
    } else if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/') {
        folder = std::filesystem::path(runtime) / std::string(app_id);
    } else {
        folder = std::filesystem::temp_directory_path() / fmt::format("{}-{}", app_id, ::getuid());
    }
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return std::unexpected(DesktopError(DesktopErrorKind::InstanceChannel,
                                            fmt::format("{}: {}", folder.string(), std::strerror(errno))));
    struct stat info { };
    if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return std::unexpected(DesktopError(DesktopErrorKind::InstanceChannel, folder.string() + " is not a folder"));
    if (info.st_uid != ::getuid())
        return std::unexpected(
            DesktopError(DesktopErrorKind::InstanceChannel, folder.string() + " belongs to another user"));
    // Ours but opened up (by hand, or by an older build): close it again.
    if ((info.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0)
        return std::unexpected(
            DesktopError(DesktopErrorKind::InstanceChannel, folder.string() + " cannot be made private"));
    return folder;
}

} // namespace tobrin::desktop
