#pragma once

// What the lower layers need of the running application, carried out on Core: the
// settings save path's follow-ups, the shortcuts' host and the custom sounds' host.
// Holds Core without keeping it alive: Core owns the shortcut listeners whose
// callbacks hold this object.

#include "app/core/core.h"
#include "app/dictation/feedback_sounds.h"
#include "app/program/program_error.h"
#include "app/shortcuts/shortcut_listeners.h"
#include "tobrin-store/settings_state.h"

#include <expected>
#include <functional>
#include <memory>
#include <string>

namespace tobrin::app {

struct CoreHooksOptions {
    // Switches the start-at-login entry; the error (Settings) carries the text of the
    // start-at-login facility.
    std::function<std::expected<void, ProgramError>(bool enabled)> set_start_at_login;
    // The command layer's check for a language-identification model; may be empty.
    std::function<void(const std::shared_ptr<Core>&)> ensure_language_id_model;
};

class CoreHooks final : public store::SettingsHooks,
                        public ShortcutHost,
                        public CustomSoundHost,
                        public std::enable_shared_from_this<CoreHooks> {
public:
    explicit CoreHooks(CoreHooksOptions);
    void attach(std::weak_ptr<Core>);

    // SettingsHooks
    void apply_shortcuts() override;
    void reopen_microphone() override;
    void wake_dictation() override;
    std::expected<void, store::StoreError> set_start_at_login(bool enabled) override;
    void history_changed() override;
    void ensure_language_id_model() override;
    void refresh_tray() override;
    void settings_changed(const store::Settings&) override;

    // ShortcutHost
    store::Settings snapshot_settings() override;
    void send_dictation_command(const DictationCommand&) override;
    void paste_last_entry() override;
    bool emit_key_diagnostic(const KeyDiagnosticEvent&) override;

    // CustomSoundHost
    std::filesystem::path data_dir() override;
    store::SettingsChange begin_settings_change() override;
    std::expected<void, DictationError> save_and_apply(store::SettingsChange, const store::Settings&) override;
    void send_sound_request(audio::SoundRequest) override;

private:
    std::shared_ptr<Core> core() const;

    CoreHooksOptions m_options;
    std::weak_ptr<Core> m_core;
};

} // namespace tobrin::app
