#pragma once

// What the commands reach besides Core: the application's hooks that a settings
// change, a shortcut registration or a custom sound needs, the sound server, the
// system's opener, and the few limits tests shorten. Start-up builds one once Core
// exists and registers it beside Core.

#include "app/commands/command_error.h"
#include "app/commands/local_day.h"
#include "app/commands/shortcut_capture.h"
#include "app/commands/update_commands.h"
#include "app/commands/wayland_notice.h"
#include "app/delivery/after_command.h"
#include "app/dictation/feedback_sounds.h"
#include "app/shortcuts/shortcut_listeners.h"
#include "platform/audio_host.h"
#include "tobrin-store/history_store.h"
#include "tobrin-store/settings_state.h"

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tobrin::app {
class MosslineHandOver;
}

namespace tobrin::app::commands {

// Opens a file or a folder with the system's handler; the error (OpenFailed) carries the
// text the page is shown.
using PathOpener = std::function<std::expected<void, CommandError>(const std::filesystem::path&)>;

struct CommandServices {
    // The application's version, dotted, as its package gives it.
    std::string version;
    std::shared_ptr<store::SettingsHooks> settings_hooks;
    std::shared_ptr<ShortcutHost> shortcut_host;
    std::shared_ptr<CustomSoundHost> sound_host;
    std::shared_ptr<platform::AudioHost> audio_host;
    // The portable installation's data folder: set only when a file `portable` lies
    // beside the executable, whatever TOBRIN_DATA_DIR says.
    std::optional<std::filesystem::path> portable_dir;
    PathOpener open_path;
    // How a shortcut capture subscribes to the keyboard hook.
    KeySubscriber subscribe_keys;
    std::chrono::milliseconds after_command_time_limit { kAfterCommandTimeLimit };
    std::chrono::milliseconds capture_time_limit { kCaptureTimeLimit };
    std::shared_ptr<CaptureSlot> capture_slot = std::make_shared<CaptureSlot>();
    // The earlier product's hand-over, made by start-up (MosslineHandOver::create).
    std::shared_ptr<MosslineHandOver> mossline;
    // The clock and the time zone that decide what "today" is for the statistics.
    store::MillisecondClock now_ms = store::system_now_ms;
    std::shared_ptr<const LocalZone> local_zone = system_local_zone();
    // Takes the main window out of the way when it has the keyboard focus, so that a
    // text typed again reaches the application the user was in; true when it did, and
    // the focus is then given `focus_return_wait` to get there. Unset: nothing to do.
    std::function<bool()> step_aside_main_window;
    std::chrono::milliseconds focus_return_wait { 300 };
    // Whether a tray shows the program's icon with its menu; without one the page
    // offers Quit itself. Unset: taken as there.
    std::function<bool()> tray_host_present;
    // Whether the program started in a Wayland session (start-up reads the environment).
    WaylandSession wayland_session { WaylandSession::No };
    // Ends the program as the tray's Quit does. Unset: nothing to do.
    std::function<void()> quit;
    // The update server, its key and this installation (start-up sets the server and
    // key from the application's configuration).
    UpdateSource updates;
};

} // namespace tobrin::app::commands
