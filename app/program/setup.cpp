#include "app/program/setup.h"

namespace tobrin::app {

MainWindowAtStart main_window_at_start(const LaunchFlags& flags, bool start_hidden_setting)
{
    if (!flags.from_mossline && (flags.start_hidden || start_hidden_setting))
        return MainWindowAtStart::HeldBack;
    return MainWindowAtStart::Open;
}

std::optional<DictationCommand> launch_command(const LaunchFlags& flags)
{
    if (flags.toggle)
        return ToggleDictation { *flags.toggle };
    if (flags.cancel)
        return CancelDictation {};
    return std::nullopt;
}

std::expected<void, ProgramError> run_setup(SetupSteps& steps, const LaunchFlags& flags)
{
    if (auto done = steps.resolve_folders(); !done)
        return done;
    steps.load_settings();
    steps.set_log_level();
    steps.log_start_line();
    // Decided on the settings as loaded: an import below does not change it.
    MainWindowAtStart main_window = main_window_at_start(flags, steps.start_hidden_setting());
    // The windows first: their pages load in the web process, which takes longer to
    // start than everything below takes to run. Nothing of a page reaches the program
    // before this setup has returned (the page's calls are answered on this thread).
    if (auto done = steps.open_windows(main_window); !done)
        return done;
    if (auto done = steps.start_unmute_thread(); !done)
        return done;
    if (auto done = steps.open_history(); !done)
        return done;
    steps.allow_recordings_in_asset_scope();
    if (auto done = steps.create_speech_back_end(); !done)
        return done;
    if (auto done = steps.start_sound_thread(); !done)
        return done;
    steps.create_core();
    steps.start_mossline_import(flags.from_mossline ? ImportLaunch::StartFromBridge : ImportLaunch::Start);
    steps.ensure_language_id_model();
    if (auto done = steps.build_tray(); !done)
        return done;
    if (auto done = steps.start_dictation_thread(); !done)
        return done;
    steps.apply_shortcuts();
    if (auto command = launch_command(flags))
        steps.send_dictation_command(*command);
    steps.listen_for_second_launches();
    return {};
}

} // namespace tobrin::app
