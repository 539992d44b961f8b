/*
 * Keeps the running settings in memory and carries a changed record to disk, into memory and out
 * to the hooks. begin_change hands the writer lock to a SettingsChange, and
 * save_and_apply_settings takes that change by value, so other writers wait until the change is
 * destroyed. The settings mutex is separate and held just for a copy or a swap, which lets a hook
 * call snapshot without a deadlock.
 */
#include "tobrin-store/settings_state.h"

#include "tobrin-base/log.h"
#include "tobrin-store/settings_file.h"

namespace tobrin::store {

namespace {

constexpr std::string_view kSettingsStateLog = "tobrin_lib::commands";

} // namespace

SettingsState::SettingsState(std::filesystem::path data_folder, Settings initial)
    : m_data_folder(std::move(data_folder))
    , m_settings(std::move(initial))
{
}

Settings SettingsState::snapshot() const
{
    std::lock_guard lock(m_mutex);
    return clone_settings(m_settings);
}

SettingsChange SettingsState::begin_change()
{
    std::unique_lock writer(m_writer);
    // The writer lock is already held when the copy is made. A copy made earlier could miss a
    // change finishing in between, and saving would then undo it.
    return SettingsChange(*this, std::move(writer), snapshot());
}

void SettingsState::replace(Settings settings)
{
    std::lock_guard lock(m_mutex);
    m_settings = std::move(settings);
}

std::expected<void, StoreError> save_and_apply_settings(SettingsChange change, const Settings& next,
                                                        HistoryStore& history, SettingsHooks& hooks)
{
    SettingsState& state = *change.m_state;
    const Settings& old = change.m_old;
    if (auto saved = save_settings(state.data_folder(), next); !saved)
        return saved;
    // Swapped in before the hooks run, because apply_shortcuts reads the settings now held. The
    // comparisons below use the change's own old copy, which this swap does not touch.
    state.replace(clone_settings(next));

    if (old.shortcut != next.shortcut || old.profiles != next.profiles
        || old.paste_last_shortcut != next.paste_last_shortcut)
        hooks.apply_shortcuts();
    if (old.microphone_id != next.microphone_id || old.keep_mic_ready != next.keep_mic_ready)
        hooks.reopen_microphone();
    hooks.wake_dictation();
    if (old.start_at_login != next.start_at_login) {
        // The line carries the plug-in's own text.
        if (auto done = hooks.set_start_at_login(next.start_at_login); !done)
            TOBRIN_LOG_WARN(kSettingsStateLog, "autostart: {}",
                            done.error().source().value_or(std::string(done.error().message())));
    }
    if (old.debug_mode != next.debug_mode)
        base::set_max_log_level(next.debug_mode ? base::LogLevel::Debug : base::LogLevel::Info);
    // A failed prune is logged and the call still succeeds, since the record is already saved.
    if (old.history_limit != next.history_limit || old.audio_retention != next.audio_retention) {
        auto pruned = history.prune_entries(RetentionPolicy { next.history_limit, next.audio_retention });
        if (pruned)
            hooks.history_changed();
        else
            TOBRIN_LOG_WARN(kSettingsStateLog, "history prune: {}", pruned.error().message());
    }
    if (old.selected_model_id != next.selected_model_id || old.spoken_languages != next.spoken_languages
        || old.engine_mode != next.engine_mode)
        hooks.ensure_language_id_model();
    hooks.refresh_tray();
    hooks.settings_changed(next);
    return {};
}

} // namespace tobrin::store
