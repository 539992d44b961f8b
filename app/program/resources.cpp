/*
 * Locates the shipped files from the running executable's own path. A missing folder travels on as
 * nullopt and ends as an empty model path, not as an exception.
 */
#include "app/program/resources.h"

#include "tobrin-audio/silero_vad.h"

#include <system_error>

namespace tobrin::app {

namespace fs = std::filesystem;

std::optional<fs::path> resource_folder_beside(const fs::path& executable)
{
    if (executable.empty() || !executable.has_parent_path())
        return std::nullopt;
    // For example, /opt/t/bin/tobrin gives /opt/t/bin/../share/tobrin, which normalises to
    // /opt/t/share/tobrin.
    fs::path folder = (executable.parent_path() / ".." / "share" / kResourceFolderName).lexically_normal();
    std::error_code error;
    // With the error code, an unreadable path counts as no folder instead of throwing.
    if (!fs::is_directory(folder, error))
        return std::nullopt;
    return folder;
}

std::optional<fs::path> resource_folder()
{
    std::error_code error;
    fs::path executable = fs::read_symlink("/proc/self/exe", error);
    if (error)
        return std::nullopt;
    return resource_folder_beside(executable);
}

fs::path voice_activity_model(const std::optional<fs::path>& resources)
{
    if (!resources)
        return {};
    return *resources / audio::kSileroModelFileName;
}

} // namespace tobrin::app
