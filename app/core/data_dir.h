#pragma once

#include "app/core/core_error.h"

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

// An XDG base folder: `variable` when it names an absolute folder, else
// $HOME/`fallback_under_home` ("XDG_DATA_HOME", ".local/share").
std::filesystem::path xdg_base_folder(const char* variable, const char* fallback_under_home);

struct AppFolders {
    std::filesystem::path data_dir;
    std::filesystem::path logs_dir;
};

// Without an override: $XDG_DATA_HOME/<id> and $XDG_STATE_HOME/<id>/logs (the
// roaming and local folders of the design), each defaulting under $HOME.
AppFolders app_folders_for(const std::optional<std::filesystem::path>& override_dir);

// Who chose where the data folder is. The default folder and the portable `data`
// folder are the program's own; a folder named by TOBRIN_DATA_DIR is the user's.
enum class DataFolderOwner { Program, User };
DataFolderOwner data_folder_owner();

// Makes `folder` the data folder: created with its missing parents, the folder itself
// for the user's eyes only (0700), since it holds dictated speech and text. An existing
// folder that others may enter is closed too when it is the program's own (see
// store::make_private_folder); a folder the user named is left as found, for they may
// share it on purpose.
std::expected<void, CoreError> prepare_data_folder(const std::filesystem::path& folder, DataFolderOwner owner);

// The folders of this run; prepares the data folder. The logs folder is created when
// the log file opens.
std::expected<AppFolders, CoreError> resolve_app_folders();

} // namespace tobrin::app
