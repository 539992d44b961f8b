#pragma once

// Files the program ships beside its code: the built-in feedback sounds, the
// voice-activity model and the icons. An installed program finds them in
// "<prefix>/share/<application id>" beside "<prefix>/bin/tobrin"; a program run from
// its build tree falls back to the source tree's copies, whose places the build
// compiles in.

#include <filesystem>
#include <optional>

namespace tobrin::app {

// "<exe folder>/../share/<id>" when that folder exists.
std::optional<std::filesystem::path> resource_folder_beside(const std::filesystem::path& executable);
// The same for this process's executable.
std::optional<std::filesystem::path> resource_folder();

// The voice-activity model: the resource folder's copy when it is there, else the
// one the build used.
std::filesystem::path voice_activity_model(const std::optional<std::filesystem::path>& resources);

} // namespace tobrin::app
