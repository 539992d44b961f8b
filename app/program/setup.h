#pragma once

// The one-time start-up, run on the main thread when the event loop is ready. The
// order of its steps is fixed here, apart from what each step does (program_setup.h
// holds the program's own), so that the order can be checked on its own.

#include "app/core/dictation_command.h"
#include "app/mossline/hand_over.h"
#include "app/program/launch_flags.h"
#include "app/program/program_error.h"

#include <expected>
#include <optional>
#include <string>

namespace tobrin::app {

enum class MainWindowAtStart { Open, HeldBack };

// The main window waits for the user when the program starts hidden (flag or setting),
// unless the earlier product's bridge started it: that start always shows it.
MainWindowAtStart main_window_at_start(const LaunchFlags&, bool start_hidden_setting);

// The command a first start's flags ask for: Toggle wins over Cancel.
std::optional<DictationCommand> launch_command(const LaunchFlags&);

// The steps of start-up. A step that returns an error ends start-up with it.
class SetupSteps {
public:
    virtual ~SetupSteps() = default;
    virtual std::expected<void, ProgramError> resolve_folders() = 0; // data folder (created), logs folder
    virtual void load_settings() = 0;
    virtual bool start_hidden_setting() = 0; // of the settings as loaded
    virtual void set_log_level() = 0;
    virtual void log_start_line() = 0;
    // Their pages load while the steps below run.
    virtual std::expected<void, ProgramError> open_windows(MainWindowAtStart) = 0;
    virtual std::expected<void, ProgramError> start_unmute_thread() = 0;
    virtual std::expected<void, ProgramError> open_history() = 0;
    virtual void allow_recordings_in_asset_scope() = 0;
    virtual std::expected<void, ProgramError> create_speech_back_end() = 0; // models folder, catalog
    virtual std::expected<void, ProgramError> start_sound_thread() = 0;
    virtual void create_core() = 0; // and registers it, with the command services
    // Returns at once: the import of the earlier product runs on a thread of its own,
    // and what it asks of the page waits for the main window's page to load.
    virtual void start_mossline_import(ImportLaunch) = 0;
    virtual void ensure_language_id_model() = 0;
    virtual std::expected<void, ProgramError> build_tray() = 0;
    virtual std::expected<void, ProgramError> start_dictation_thread() = 0;
    virtual void apply_shortcuts() = 0;
    virtual void send_dictation_command(const DictationCommand&) = 0;
    // Second launches are taken from here on, once everything above is in place;
    // the ones that arrived meanwhile waited for this.
    virtual void listen_for_second_launches() = 0;
};

std::expected<void, ProgramError> run_setup(SetupSteps&, const LaunchFlags&);

} // namespace tobrin::app
