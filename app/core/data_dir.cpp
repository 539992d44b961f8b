/*
 * Works out where the data, logs and browser-engine folders lie from the environment and the
 * executable's place; nothing here creates a folder. data_dir_override tries TOBRIN_DATA_DIR, then
 * the portable folder, and app_folders_for turns such an override, or its absence, into the three
 * paths. The start folder and the portable answer are cached per process.
 */
#include "app/core/data_dir.h"

#include <cstdlib>
#include <mutex>

namespace tobrin::app {

namespace fs = std::filesystem;

namespace {

// The working folder when the process first asked; relative overrides are anchored here.
const fs::path& start_folder()
{
    static const fs::path folder = [] {
        std::error_code error;
        fs::path current = fs::current_path(error);
        return error ? fs::path("/") : current;
    }();
    return folder;
}

} // namespace

fs::path xdg_base_folder(const char* variable, const char* fallback_under_home)
{
    // An empty or relative value counts as unset: XDG_DATA_HOME=share still gives
    // $HOME/.local/share.
    if (const char* value = std::getenv(variable); value && *value && fs::path(value).is_absolute())
        return value;
    const char* home = std::getenv("HOME");
    return fs::path(home && *home ? home : "/") / fallback_under_home;
}

std::string_view application_id()
{
    return TOBRIN_APP_ID;
}

std::optional<fs::path> portable_dir_beside(const fs::path& executable)
{
    if (executable.empty() || !executable.has_parent_path())
        return std::nullopt;
    fs::path folder = executable.parent_path();
    std::error_code error;
    // Follows links; a folder of that name does not count.
    if (!fs::is_regular_file(folder / "portable", error) || error)
        return std::nullopt;
    return folder / "data";
}

std::optional<fs::path> portable_data_dir()
{
    static const std::optional<fs::path> cached = [] {
        std::error_code error;
        // The kernel's link names the real binary, so a start through a symlink still looks for
        // `portable` beside the program itself.
        fs::path executable = fs::read_symlink("/proc/self/exe", error);
        if (error)
            return std::optional<fs::path> {};
        return portable_dir_beside(executable);
    }();
    return cached;
}

bool is_portable()
{
    return portable_data_dir().has_value();
}

std::optional<fs::path> data_dir_override()
{
    // Asked for even when the variable is unset: the first call fixes the anchor before a later
    // chdir can move it.
    const fs::path& anchor = start_folder();
    if (const char* value = std::getenv("TOBRIN_DATA_DIR"); value && *value) {
        fs::path folder(value);
        // Purely textual, so the folder need not exist: `../d` from /home/u gives /home/d.
        return folder.is_absolute() ? folder : (anchor / folder).lexically_normal();
    }
    return portable_data_dir();
}

AppFolders app_folders_for(const std::optional<fs::path>& override_dir)
{
    if (override_dir)
        return { *override_dir, *override_dir / "logs", *override_dir / "webview" };
    std::string id(application_id());
    fs::path data = xdg_base_folder("XDG_DATA_HOME", ".local/share") / id;
    return { data, xdg_base_folder("XDG_STATE_HOME", ".local/state") / id / "logs", data / "webview" };
}

DataFolderOwner data_folder_owner()
{
    const char* value = std::getenv("TOBRIN_DATA_DIR");
    // Must stay the same test as in data_dir_override, or a portable folder could pass for the
    // user's.
    return value && *value ? DataFolderOwner::User : DataFolderOwner::Program;
}

} // namespace tobrin::app
