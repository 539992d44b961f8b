#pragma once

#include "desktop/app.h"

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tobrin::desktop {

// Opener: "plugin:opener|open_url" (address checked against the call's scope),
// "plugin:opener|reveal_item_in_dir" and "plugin:opener|open_path".
void install_opener(App&);
// Opens an address or a local file with the system's handler (OpenFailed with
// the system's reason when it cannot).
// Programs opened so start in the environment the user gave this program (see
// tobrin-base/own_environment.h).
std::expected<void, DesktopError> open_url(std::string_view url);
std::expected<void, DesktopError> open_path(const std::filesystem::path&);
// The environment, as NAME=value entries, a program opened by open_url starts with.
std::vector<std::string> opened_program_environment();
// Shows the file selected in the file manager (its folder where that is not offered).
std::expected<void, DesktopError> reveal_item_in_dir(const std::filesystem::path&);

// Dialog: "plugin:dialog|open" with {multiple, directory, title, filters: [{name,
// extensions}]}: a path, a list of paths (multiple), or null when cancelled.
void install_dialog(App&);

struct OsInfo {
    std::string os_type;     // "linux"
    std::string platform;    // "linux"
    std::string family;      // "unix"
    std::string arch;        // "x86_64"
    std::string version;     // VERSION_ID of os-release, else the kernel release
    std::string pretty_name; // PRETTY_NAME of os-release
    std::string kernel;      // uname release
    std::string hostname;
    std::string locale; // BCP 47, "en-US"
};
OsInfo os_info();
// The fields of an os-release file ("KEY=value" lines, values optionally quoted).
std::vector<std::pair<std::string, std::string>> parse_os_release(std::string_view text);
// "plugin:os|arch" and the others of OsInfo, plus "exe_extension".
void install_os_info(App&);

// "plugin:process|exit" {code} and "plugin:process|restart".
void install_process(App&, std::vector<std::string> args);
// Replaces this process with a new run of the same program and arguments, in the
// environment the user gave this run. Returns only when that fails.
std::string restart_process(const std::vector<std::string>& args);

// Start at login through an XDG autostart entry "<app_id>.desktop" under
// $XDG_CONFIG_HOME/autostart (else ~/.config/autostart).
class Autostart {
public:
    Autostart(std::string app_id, std::string name, std::filesystem::path executable, std::vector<std::string> args);
    // Io when the entry cannot be written or removed.
    std::expected<void, DesktopError> enable() const;
    std::expected<void, DesktopError> disable() const;
    bool is_enabled() const;
    enum class Refreshed {
        Unchanged,     // the entry starts this program already, or there is none
        Rewritten,     // the entry starts this program now
        LeftToAnother, // a run from a build folder left another program's entry alone
    };
    // Points an existing entry at this program when its command line or its TryExec
    // names another binary (an earlier installation, a build folder, a program that is
    // gone), is missing or is not the one this program writes; the entry's other keys
    // (a desktop's own, the user's) stay as they are. A program run from a build folder
    // leaves an entry whose program still exists: the user turned the setting on there,
    // and the build folder may be gone by the next login.
    std::expected<Refreshed, DesktopError> refresh() const;
    std::filesystem::path entry_path() const;
    // The entry's text: the key file's escaping over the Exec key's quoting.
    std::string entry_text() const;

private:
    std::vector<std::string> command_line() const;

    std::string m_app_id;
    std::string m_name;
    std::filesystem::path m_executable;
    std::vector<std::string> m_args;
};

// The program's own executable (/proc/self/exe).
std::filesystem::path current_executable();

// Whether `executable` is run from a build folder rather than from an installation: the
// folder above its own holds the CMakeCache.txt that configured it ("<build>/bin/tobrin").
bool runs_from_build_folder(const std::filesystem::path& executable);

// Routes GLib, GTK, WebKit and AppIndicator messages into the log facade, each
// under a capped target ("gtk::Gtk", "webkit::WebKit", "glib::GLib-GIO").
void route_toolkit_logs();
// The capped target for a GLib log domain.
std::string toolkit_log_target(std::string_view domain);

} // namespace tobrin::desktop
