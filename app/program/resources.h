#pragma once

// Files the program ships beside its code: the built-in feedback sounds and the
// voice-activity model. The program finds them in "<prefix>/share/tobrin" beside
// "<prefix>/bin/tobrin"; the build tree lays them out the same way beside its
// bin/tobrin, so no place of the source or build tree is compiled in.
//
// The folder is named after the program, not the application identifier: with the
// common prefix ~/.local, "<prefix>/share/<application id>" is the user's data folder,
// and what the program ships must never share a folder with what the user keeps.

#include <filesystem>
#include <optional>
#include <string_view>

namespace tobrin::app {

inline constexpr std::string_view kResourceFolderName = "tobrin";

// "<exe folder>/../share/tobrin" when that folder exists.
std::optional<std::filesystem::path> resource_folder_beside(const std::filesystem::path& executable);
// The same for this process's executable.
std::optional<std::filesystem::path> resource_folder();

// The voice-activity model in the resource folder; empty without one (its loading
// then fails and is logged).
std::filesystem::path voice_activity_model(const std::optional<std::filesystem::path>& resources);

} // namespace tobrin::app
