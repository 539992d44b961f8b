#include "desktop/runtime_folder.h"

#include "desktop/instance_client.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace tobrin::desktop {

std::expected<std::filesystem::path, DesktopError> private_runtime_folder(std::string_view app_id,
                                                                          std::optional<std::filesystem::path> base)
{
    std::filesystem::path folder = instance_client::instance_folder(app_id, base);
    std::optional<instance_client::FolderFault> fault;
    // A quitting instance removes the folder it leaves empty, possibly just after our
    // mkdir() found it there: it is made again.
    for (int attempt = 0; attempt < 8; ++attempt) {
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
            return std::unexpected(DesktopError(DesktopErrorKind::InstanceChannel,
                                                fmt::format("{}: {}", folder.string(), std::strerror(errno))));
        fault = instance_client::folder_fault(folder);
        if (fault != instance_client::FolderFault::Missing)
            break;
    }
    if (!fault)
        return folder;
    switch (*fault) {
    case instance_client::FolderFault::Missing:
    case instance_client::FolderFault::NotAFolder:
        return std::unexpected(DesktopError(DesktopErrorKind::InstanceChannel, folder.string() + " is not a folder"));
    case instance_client::FolderFault::OtherUser:
        return std::unexpected(
            DesktopError(DesktopErrorKind::InstanceChannel, folder.string() + " belongs to another user"));
    case instance_client::FolderFault::OpenToOthers:
        // Ours but opened up (by hand, or by an older build): close it again.
        if (::chmod(folder.c_str(), 0700) != 0)
            return std::unexpected(
                DesktopError(DesktopErrorKind::InstanceChannel, folder.string() + " cannot be made private"));
        return folder;
    }
    return folder;
}

} // namespace tobrin::desktop
