#pragma once

// What the update commands and the tray's update check share: where the updater
// finds the server, the key and the installation, and the one check both use.

#include "desktop/updater.h"

#include <expected>
#include <optional>
#include <string>

namespace tobrin::app::commands {

struct UpdateSource {
    desktop::UpdaterConfig config;
    desktop::UpdaterInstallation installation;
};

// The running program's installation: its version, /proc/self/exe, the framework's
// restart into the installed program with this process's arguments.
desktop::UpdaterInstallation program_installation(std::string version);

struct FoundRelease {
    std::string version;
    std::optional<std::string> notes;
};

// Whether this build can ever update itself: it was given an address to ask and a key
// that verifies what it downloads. Without them every check fails the same way, so
// neither the page nor the tray offers one.
bool updates_possible(const desktop::UpdaterConfig&);

// Builds an updater and asks the server: the newer release, none, or the updater's
// error (the page and the tray show its message()).
std::expected<std::optional<FoundRelease>, desktop::UpdateError> check_update(const UpdateSource&);

} // namespace tobrin::app::commands
