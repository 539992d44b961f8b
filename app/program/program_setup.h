/*
 * Carries out the start-up steps that run_setup calls one after another. What the steps build up
 * is kept in the private members, so a step may rely only on those that ran before it. An error
 * returned by a step ends the start there and reaches run(), which prints it.
 */
#pragma once

// The program's own start-up steps (the order is run_setup's, in setup.h).

#include "app/core/data_dir.h"
#include "app/program/core_hooks.h"
#include "app/program/setup.h"
#include "app/program/shell_plugs.h"
#include "app/shell/desktop_shell.h"

#include "desktop/app.h"
#include "desktop/single_instance.h"

#include <memory>
#include <optional>

namespace tobrin::app {

// Lives only as long as the set-up callback in run(), so whatever must outlast the start needs
// shared ownership or a place in the application, not a pointer to this object.
class ProgramSetup final : public SetupSteps {
public:
    ProgramSetup(desktop::App&, const ShellPlugs&, std::shared_ptr<DesktopShell>, std::shared_ptr<CoreHooks>,
                 desktop::SingleInstance* instance, UpdateCheck check_update);

    std::expected<void, ProgramError> resolve_folders() override;
    void load_settings() override;
    bool start_hidden_setting() override;
    void set_log_level() override;
    void log_start_line() override;
    std::expected<void, ProgramError> start_unmute_thread() override;
    std::expected<void, ProgramError> open_history() override;
    void allow_recordings_in_asset_scope() override;
    std::expected<void, ProgramError> create_speech_back_end() override;
    std::expected<void, ProgramError> start_sound_thread() override;
    void create_core() override;
    void start_mossline_import(ImportLaunch) override;
    void ensure_language_id_model() override;
    // Called well before its place in this list: the history, speech and core steps have not run
    // yet, so nothing here may need them.
    std::expected<void, ProgramError> open_windows(MainWindowAtStart) override;
    std::expected<void, ProgramError> build_tray() override;
    std::expected<void, ProgramError> start_dictation_thread() override;
    void apply_shortcuts() override;
    void send_dictation_command(const DictationCommand&) override;
    void listen_for_second_launches() override;

private:
    desktop::App& m_app;
    const ShellPlugs& m_plugs;
    std::shared_ptr<DesktopShell> m_shell;
    std::shared_ptr<CoreHooks> m_hooks;
    // Not owned: run() holds the instance and resets it only after the main loop has ended.
    desktop::SingleInstance* m_instance;
    // Empty when the plugs bring no update check, so test it before calling.
    UpdateCheck m_check_update;

    AppFolders m_folders;
    store::Settings m_settings;
    // The settings file was damaged and moved aside at this start.
    bool m_settings_set_aside { false };
    std::optional<store::HistoryStore> m_history;
    std::shared_ptr<SpeechService> m_speech;
    std::shared_ptr<audio::SoundChannel> m_sounds;
    struct SoundThreadState;
    std::shared_ptr<SoundThreadState> m_sound_state;
    std::shared_ptr<Core> m_core;
    std::shared_ptr<MosslineHandOver> m_mossline;
};

// A give-up for required threads: logs the message, prints it, and ends the program.
GiveUp end_program_on_failure(desktop::App&, std::filesystem::path logs_dir);

} // namespace tobrin::app
