#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tobrin::app {

// The reverse-domain identifier the per-user folders are filed under.
std::string_view application_id();

// TOBRIN_DATA_DIR when set and not empty (read afresh on each call), else the
// portable folder, else nothing. A relative TOBRIN_DATA_DIR is taken against the
// working folder the process started in, so the data never follows a later chdir.
std::optional<std::filesystem::path> data_dir_override();

// `data` beside the executable when a file named `portable` lies there. Worked out
// once per process.
std::optional<std::filesystem::path> portable_data_dir();
bool is_portable();

// The rule behind portable_data_dir, for a given executable.
std::optional<std::filesystem::path> portable_dir_beside(const std::filesystem::path& executable);

// Where the windows' browser profile (storage, cache) lives: "webview" in the
// overridden data folder, so a test or portable run leaves nothing in the user's
// folders; none without an override (the browser engine's own default).
std::optional<std::filesystem::path> webview_profile_dir(const std::optional<std::filesystem::path>& override_dir);

struct AppFolders {
    std::filesystem::path data_dir;
    std::filesystem::path logs_dir;
};

// Without an override: $XDG_DATA_HOME/<id> and $XDG_STATE_HOME/<id>/logs (the
// roaming and local folders of the design), each defaulting under $HOME.
AppFolders app_folders_for(const std::optional<std::filesystem::path>& override_dir);

// The folders of this run; creates the data folder. The logs folder is created when
// the log file opens.
std::expected<AppFolders, std::string> resolve_app_folders();

} // namespace tobrin::app
