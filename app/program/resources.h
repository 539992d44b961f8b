#pragma once

// Files the program ships beside its code: the built-in feedback sounds and the
// voice-activity model. The program finds them in "<prefix>/share/<application id>"
// beside "<prefix>/bin/tobrin"; the build tree lays them out the same way beside its
// bin/tobrin, so no place of the source or build tree is compiled in.

#include <filesystem>
#include <optional>

namespace tobrin::app {

// "<exe folder>/../share/<id>" when that folder exists.
std::optional<std::filesystem::path> resource_folder_beside(const std::filesystem::path& executable);
// The same for this process's executable.
std::optional<std::filesystem::path> resource_folder();

// The voice-activity model in the resource folder; empty without one (its loading
// then fails and is logged).
std::filesystem::path voice_activity_model(const std::optional<std::filesystem::path>& resources);

} // namespace tobrin::app
