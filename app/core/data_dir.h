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

// An XDG base folder: `variable` when it names an absolute folder, else
// $HOME/`fallback_under_home` ("XDG_DATA_HOME", ".local/share").
std::filesystem::path xdg_base_folder(const char* variable, const char* fallback_under_home);

struct AppFolders {
    std::filesystem::path data_dir;
    std::filesystem::path logs_dir;
    // The windows' browser engine keeps its website data ("data") and its cache
    // ("cache") here, in every layout: "webview" in the data folder, so its files are
    // named as what they are and removing the folder removes them all.
    std::filesystem::path webview_dir;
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

// The folders of this run, prepared: the data folder as prepare_data_folder makes it,
// and the program's own folders in it and beside it (the logs folder and, in the
// default layout, the folder holding it; the browser engine's folder; the models folder
// of the data folder, where there is one) private too, an existing one narrowed: the log
// holds dictated text, the browser engine's data what the page kept. In the default
// layout the browser engine's data of earlier versions, which it kept in the data
// folder itself and its cache under the cache home, is moved into its folder, and the
// cache dropped.
std::expected<AppFolders, CoreError> resolve_app_folders();

} // namespace tobrin::app
