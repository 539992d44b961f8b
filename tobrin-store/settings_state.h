#pragma once

// The running settings and the one road by which a changed record reaches disk and
// the running program.
//
// Every change goes through a SettingsChange, which holds the process-wide writer lock
// from the snapshot it starts from until the new record is saved, swapped in and
// applied. Two changes that overlap (the page's patch, a custom sound, the import)
// therefore run one after the other, and the second starts from the first one's
// result instead of silently reverting it.

#include "tobrin-store/history_store.h"
#include "tobrin-store/settings.h"
#include "tobrin-store/store_error.h"

#include <expected>
#include <filesystem>
#include <mutex>
#include <string>

namespace tobrin::store {

// What a saved change sets off in the rest of the program. The application implements
// it; each call's failures are handled inside it unless it returns one.
class SettingsHooks {
public:
    virtual ~SettingsHooks() = default;
    // Registers every global shortcut again from the settings now held.
    virtual void apply_shortcuts() = 0;
    // The dictation thread's ReopenMic and Wake commands; only queued here.
    virtual void reopen_microphone() = 0;
    virtual void wake_dictation() = 0;
    // Enables or disables the start-at-login entry. A failure is an Io error carrying
    // the start-at-login plug-in's own text.
    virtual std::expected<void, StoreError> set_start_at_login(bool enabled) = 0;
    // The "history-changed" event.
    virtual void history_changed() = 0;
    // Starts the download of a language-identification model when the selected model
    // needs one.
    virtual void ensure_language_id_model() = 0;
    virtual void refresh_tray() = 0;
    // The "settings-changed" event with the page's view of `settings`.
    virtual void settings_changed(const Settings& settings) = 0;
};

class SettingsChange;

class SettingsState {
public:
    SettingsState(std::filesystem::path data_folder, Settings initial);
    SettingsState(const SettingsState&) = delete;
    SettingsState& operator=(const SettingsState&) = delete;

    const std::filesystem::path& data_folder() const { return m_data_folder; }

    // A copy of the running settings; the lock is held for the copy only.
    Settings snapshot() const;

    // Waits for any other change to finish, then starts one from the settings now held.
    // A hook must not begin a change of its own: the writer lock is still held then.
    SettingsChange begin_change();

private:
    friend std::expected<void, StoreError> save_and_apply_settings(SettingsChange, const Settings&, HistoryStore&,
                                                                   SettingsHooks&);
    void replace(Settings);

    std::filesystem::path m_data_folder;
    mutable std::mutex m_mutex; // guards m_settings: a copy or a swap, nothing longer
    Settings m_settings;
    std::mutex m_writer; // one change at a time, from its snapshot to its last hook
};

// One change in progress: the writer lock and the settings it started from.
class SettingsChange {
public:
    SettingsChange(SettingsChange&&) noexcept = default;
    SettingsChange& operator=(SettingsChange&&) noexcept = default;

    // The settings the change starts from; build the new record from a copy of these.
    const Settings& old_settings() const { return m_old; }

private:
    friend class SettingsState;
    friend std::expected<void, StoreError> save_and_apply_settings(SettingsChange, const Settings&, HistoryStore&,
                                                                   SettingsHooks&);
    SettingsChange(SettingsState& state, std::unique_lock<std::mutex> lock, Settings old)
        : m_state(&state)
        , m_lock(std::move(lock))
        , m_old(std::move(old))
    {
    }

    SettingsState* m_state;
    std::unique_lock<std::mutex> m_lock;
    Settings m_old;
};

// Saves `new_settings` to settings.json atomically and, only when that succeeded,
// swaps it in and re-applies what differs from the change's old settings, in this
// order: shortcuts, microphone (ReopenMic), Wake (always), start at login, log level,
// history pruning ("history-changed"), language identification, tray (always), and
// last "settings-changed". A failed save changes nothing and returns its error, whose
// message() is what the page is shown. The page's view of the new settings, which the
// command answers with, is built by the caller from `new_settings`.
std::expected<void, StoreError> save_and_apply_settings(SettingsChange change, const Settings& new_settings,
                                                        HistoryStore& history, SettingsHooks& hooks);

} // namespace tobrin::store
