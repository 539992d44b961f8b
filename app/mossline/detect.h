#pragma once

// What the earlier product, Mossline, left on this user's account: its data folder with
// config.json and history.json, its install folder and its uninstaller.
//
// Where it kept things on Linux (each folder of the earlier product's Windows layout
// has one stand-in):
//
//   data folder (config.json, history.json)  $XDG_DATA_HOME/Mossline
//                                            ($HOME/.local/share/Mossline)
//   default install folder                   $HOME/.local/lib/Mossline
//   engine program marking an install        <install folder>/mossline-engine
//   uninstaller                              <install folder>/mossline-uninstall
//   uninstall entry, this user               $XDG_CONFIG_HOME/Mossline/uninstall.json
//   uninstall entry, the machine             <first of $XDG_CONFIG_DIRS>/Mossline/uninstall.json
//                                            (/etc/xdg/Mossline/uninstall.json)
//   start at login                           $XDG_CONFIG_HOME/autostart/Mossline.desktop
//
// An XDG variable that is unset, empty or not absolute falls back to its default
// under $HOME, as the XDG base directory rules say.

#include "platform/uninstall_registry.h"

#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tobrin::app {

// Reads one environment variable; none when unset or not valid UTF-8.
using EnvironmentLookup = std::function<std::optional<std::string>(std::string_view name)>;
EnvironmentLookup process_environment();

inline constexpr std::string_view kMosslineEngineName = "mossline-engine";
inline constexpr std::string_view kMosslineUninstallerName = "mossline-uninstall";
// No window, no question, no restart of the session: the hand-over runs it unattended.
inline constexpr std::array<std::string_view, 3> kMosslineUninstallArguments = { "--very-silent", "--suppress-msgboxes",
                                                                                 "--no-restart" };

struct MosslinePlaces {
    std::filesystem::path data_folder;
    std::optional<std::filesystem::path> default_install_dir; // none without $HOME
    std::optional<std::filesystem::path> user_uninstall_entry;
    std::filesystem::path machine_uninstall_entry;
    std::optional<std::filesystem::path> autostart_entry;
};

// None when no data folder can be named (neither $XDG_DATA_HOME nor $HOME usable).
std::optional<MosslinePlaces> mossline_places(const EnvironmentLookup&);

// The uninstall entries of `places` as the Linux registry reads them.
std::shared_ptr<platform::UninstallRegistry> mossline_uninstall_registry(const MosslinePlaces&);

struct MosslineInstall {
    std::filesystem::path data_folder;                 // always set, existing or not
    std::optional<std::filesystem::path> config_path;  // when something exists there
    std::optional<std::filesystem::path> history_path; // likewise
    std::optional<std::filesystem::path> install_dir;  // a recognised install folder
    // Only the known uninstaller inside the recognised install folder, and only while it
    // is a program nobody but its owner (this user or root) could have changed.
    std::optional<std::filesystem::path> uninstaller;
    bool operator==(const MosslineInstall&) const = default;
};

// One cleaned value of the uninstall entry: NUL characters at the end removed, white
// space trimmed, double quotes removed from both ends; empty gives none.
std::optional<std::string> clean_uninstall_value(std::string_view raw);

// Looks afresh every call; changes nothing and never fails. The uninstall entry (unless
// TOBRIN_MOSSLINE_NO_REGISTRY is exactly "1") may name the install folder; its
// uninstall command is not used, since anyone can write it: the only program ever run
// is `kMosslineUninstallerName` inside the recognised install folder.
std::optional<MosslineInstall> detect_mossline(const EnvironmentLookup&, platform::UninstallRegistry&);

// Whether `uninstaller` may be run: named `kMosslineUninstallerName`, a regular file (not
// a link), executable, owned by this user or root, and neither it nor its folder
// writable by anyone else.
bool is_trusted_uninstaller(const std::filesystem::path& uninstaller);

} // namespace tobrin::app
