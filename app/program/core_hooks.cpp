/*
 * Forwards requests from the settings save path, the shortcuts and the custom sounds to Core
 * through a weak pointer that attach sets. Each call locks that pointer for its own duration; with
 * no Core to lock, most calls do nothing or give a fallback value, while the two that change
 * settings throw or return an error. Saving passes this same object on as the hooks, so the save
 * can call back into the methods here.
 */
#include "app/program/core_hooks.h"

#include "app/core/events.h"
#include "app/delivery/delivery.h"
#include "app/settings/settings_view.h"
#include "app/settings/ui_settings_json.h"
#include "app/shortcuts/key_diagnostic.h"
#include "app/shortcuts/shortcut_listeners.h"

#include <stdexcept>

namespace tobrin::app {

CoreHooks::CoreHooks(CoreHooksOptions options)
    : m_options(std::move(options))
{
}

void CoreHooks::attach(std::weak_ptr<Core> core)
{
    // Plain assignment without a lock: it has to be done before another thread can call a method
    // that reads m_core.
    m_core = std::move(core);
}

std::shared_ptr<Core> CoreHooks::core() const
{
    // The returned pointer keeps Core alive until the caller drops it; null before attach and once
    // Core is gone.
    return m_core.lock();
}

void CoreHooks::apply_shortcuts()
{
    // shared_from_this throws std::bad_weak_ptr unless a shared_ptr already owns this object.
    if (auto held = core())
        app::apply_shortcuts(held->listeners(), shared_from_this());
}

void CoreHooks::reopen_microphone()
{
    send_dictation_command(ReopenMic {});
}

void CoreHooks::wake_dictation()
{
    send_dictation_command(WakeDictation {});
}

std::expected<void, store::StoreError> CoreHooks::set_start_at_login(bool enabled)
{
    // Calling an empty std::function would throw, so a missing switch becomes an ordinary store
    // error.
    if (!m_options.set_start_at_login)
        return std::unexpected(store::StoreError::io("start at login is not available"));
    auto done = m_options.set_start_at_login(enabled);
    if (!done)
        return std::unexpected(store::StoreError::io(done.error().detail()));
    return {};
}

void CoreHooks::history_changed()
{
    if (auto held = core())
        emit_history_changed(held->events());
}

void CoreHooks::ensure_language_id_model()
{
    if (auto held = core(); held && m_options.ensure_language_id_model)
        m_options.ensure_language_id_model(held);
}

void CoreHooks::refresh_tray()
{
    if (auto held = core())
        held->shell().refresh_tray();
}

void CoreHooks::settings_changed(const store::Settings& settings)
{
    if (auto held = core()) {
        std::string payload;
        write_ui_settings_json(to_ui_settings(settings), payload);
        held->events().emit(kSettingsChangedEvent, std::move(payload));
    }
}

store::Settings CoreHooks::snapshot_settings()
{
    if (auto held = core())
        return held->snapshot_settings();
    // Callers get usable settings even without Core, but these are the defaults, not what the user
    // saved.
    return store::default_settings();
}

void CoreHooks::send_dictation_command(const DictationCommand& command)
{
    if (auto held = core())
        held->send_dictation_command(command);
}

void CoreHooks::paste_last_entry()
{
    if (auto held = core())
        app::paste_last_entry(*held);
}

bool CoreHooks::emit_key_diagnostic(const KeyDiagnosticEvent& event)
{
    auto held = core();
    // False either when there is no Core or when the diagnostic's own emit returns false.
    return held && held->key_diagnostic().emit(event);
}

std::filesystem::path CoreHooks::data_dir()
{
    auto held = core();
    return held ? held->data_dir() : std::filesystem::path();
}

store::SettingsChange CoreHooks::begin_settings_change()
{
    auto held = core();
    // Core lives until the process ends once start-up registered it; a sound change
    // reaches this only through a page command, which runs after that.
    if (!held)
        throw std::logic_error("a settings change before start-up finished");
    return held->settings().begin_change();
}

std::expected<void, DictationError> CoreHooks::save_and_apply(store::SettingsChange change,
                                                              const store::Settings& new_settings)
{
    auto held = core();
    if (!held)
        return std::unexpected(DictationError(DictationErrorKind::Save, "the program is not running"));
    // The change is moved in, so it is used up even if the save fails; another attempt needs a new
    // begin_settings_change. The local pointer keeps the history alive throughout.
    auto saved = store::save_and_apply_settings(std::move(change), new_settings, held->history(), *this);
    if (!saved)
        return std::unexpected(DictationError(DictationErrorKind::Save, std::string(saved.error().message())));
    return {};
}

void CoreHooks::send_sound_request(audio::SoundRequest request)
{
    if (auto held = core())
        held->sound_sender().send(std::move(request));
}

} // namespace tobrin::app
