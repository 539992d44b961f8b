#pragma once

// The one shared record of the running application: the handles, folders, services,
// settings and small pieces of live state that the main thread, the commands, the
// dictation thread, the shortcut listeners and short-lived workers all need. Exactly
// one exists per process; threads that need it hold a counted reference.
//
// Invariants:
// 1. Every lock guards one field and is held only for a copy, a swap, a small read or
//    a send; no operation of Core holds two of them or calls out while holding one.
// 2. Readers of the settings work on their own copy (snapshot_settings): a slow
//    reader never holds up a settings change, and a copy is never half old, half new.
// 3. send_dictation_command never blocks: the dictation channel is unbounded.
// 4. The two counters only rise, by one at a time.

#include "app/core/core_error.h"
#include "app/core/dictation_command.h"
#include "app/core/events.h"
#include "app/core/mossline_import_state.h"
#include "app/core/recording_status.h"
#include "app/core/shell_hooks.h"
#include "app/core/token_counter.h"
#include "tobrin-audio/sound_player.h"
#include "tobrin-audio/vad.h"
#include "tobrin-base/channel.h"
#include "tobrin-store/history_store.h"
#include "tobrin-store/settings_state.h"

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace tobrin::app {

// Core is the ground floor: what it holds of the areas above it (the speech back end,
// the text inserter, the shortcut listeners, the key diagnostic) it knows by name only.
// Whoever calls into one of them includes its header.
class KeyDiagnostic;
class ShortcutListeners;
class SpeechService;
class TextInserter;

using DictationChannel = base::Channel<DictationCommand>;

// Holds one of Core's field locks. Debug builds count the field locks each thread
// holds and stop at a second one: a change run under one lock that reaches for another
// field (invariant 1) is caught where it happens, not as a deadlock one day.
class CoreFieldLock {
public:
    explicit CoreFieldLock(std::mutex&);
    ~CoreFieldLock();
    CoreFieldLock(const CoreFieldLock&) = delete;
    CoreFieldLock& operator=(const CoreFieldLock&) = delete;

private:
    std::lock_guard<std::mutex> m_lock;
};

// What start-up has ready when it builds Core, in Core's field order.
struct CoreParts {
    // The application handle: events to the pages and requests to windows and tray.
    std::shared_ptr<EventSink> events;
    std::shared_ptr<ShellHooks> shell;
    std::filesystem::path data_dir;
    std::filesystem::path logs_dir;
    store::Settings settings;
    store::HistoryStore history;
    std::shared_ptr<SpeechService> speech;
    std::shared_ptr<audio::SoundChannel> sound_sender;
    // The one source of voice-activity detectors: the recorder's trim and the chunk
    // trim both take theirs from here.
    audio::VadFactory vad;
    // Whether `vad` hands out a detector without waiting: false while the model it needs
    // still loads. Empty when it never waits.
    std::function<bool()> vad_ready;
    // The one way into the focused application; it serialises insertions itself.
    std::shared_ptr<TextInserter> inserter;
    // The shortcut listeners (none registered yet) and the key diagnostic (not running):
    // Core's alone from here on, ended when it goes.
    std::shared_ptr<ShortcutListeners> listeners;
    std::shared_ptr<KeyDiagnostic> key_diagnostic;
};

class Core {
public:
    // Every pointer of `parts` must be set and `vad` must be callable.
    explicit Core(CoreParts parts);
    // Releases the fields in their declaration order; see the comment in the body.
    ~Core();
    Core(const Core&) = delete;
    Core& operator=(const Core&) = delete;

    EventSink& events() const { return *m_events; }
    ShellHooks& shell() const { return *m_shell; }
    const std::filesystem::path& data_dir() const { return m_data_dir; }
    const std::filesystem::path& logs_dir() const { return m_logs_dir; }

    // The running settings; changes go through begin_change and the save path.
    store::SettingsState& settings() { return m_settings; }
    // A copy taken under the settings lock, which is released before returning.
    store::Settings snapshot_settings() const { return m_settings.snapshot(); }

    // The store has its own connection mutex.
    store::HistoryStore& history() { return m_history; }
    // Shared so that a worker can keep the back end alive on its own.
    const std::shared_ptr<SpeechService>& speech() const { return m_speech; }
    audio::SoundChannel& sound_sender() const { return *m_sound_sender; }

    RecordingStatus recording_status() const;
    // Only the dictation side's set_recording_status writes it; the event and the tray
    // refresh are its business, after the lock is released.
    void replace_recording_status(RecordingStatus);
    // Runs `change` on the status under its lock: for a check and a write that no other
    // writer may come between (the error reset, clear_error_state).
    template<typename Change>
    auto update_recording_status(Change&& change)
    {
        CoreFieldLock lock(m_status_mutex);
        return change(m_recording_status);
    }

    // Hands the command to the dictation thread. Dropped without a trace before start-up
    // has stored the sender and after the channel was closed for shut-down; dropped with
    // a WARN line when the thread has died (see dictation_thread_died).
    void send_dictation_command(const DictationCommand&);
    // Start-up's step once the thread runs; a restart after a death stores the new one.
    void set_dictation_sender(std::shared_ptr<DictationChannel>);
    // Closes the channel: the dictation thread ends once it has handled what was queued.
    void close_dictation_channel();
    // Whether the dictation thread ended while its channel was still open. Set by the
    // thread's own exit path (start_dictation_thread), cleared by a new sender.
    bool dictation_thread_died() const;
    // The exit path of a dictation thread fed by `channel` that did not end through
    // close_dictation_channel: logs an ERROR, sets the flag and tells the shell.
    void report_dictation_thread_death(const std::shared_ptr<DictationChannel>& channel);

    ShortcutListeners& listeners() { return *m_listeners; }

    // Raised at every dictation start and cancel; a transcription whose generation
    // moved drops its result, an error reset whose generation moved does nothing.
    TokenCounter& dictation_generation() { return m_dictation_generation; }
    const TokenCounter& dictation_generation() const { return m_dictation_generation; }
    // Raised when the pill is shown and when a delayed hide really hides it; the hover
    // watcher lives while it holds its showing's value.
    TokenCounter& overlay_token() { return m_overlay_token; }
    const TokenCounter& overlay_token() const { return m_overlay_token; }

    // The shortcut capture's stop channel is kept by tobrin-hotkeys itself
    // (begin_shortcut_capture / cancel_shortcut_capture), so Core holds none.

    MosslineImportState mossline_import() const;
    // Runs `change` on the import state under its lock: for the import's summary and
    // for taking the pending-notice flags in one step.
    template<typename Change>
    auto update_mossline_import(Change&& change)
    {
        CoreFieldLock lock(m_mossline_mutex);
        return change(m_mossline_import);
    }

    KeyDiagnostic& key_diagnostic() { return *m_key_diagnostic; }

    // Unknown until the dictation side first opens the microphone.
    std::optional<bool> microphone_access() const;
    void set_microphone_access(bool granted);

    // May wait for the detector's model to load: a thread that has to take the stop
    // asks vad_ready first.
    const audio::VadFactory& vad() const { return m_vad; }
    bool vad_ready() const { return !m_vad_ready || m_vad_ready(); }

    TextInserter& inserter() const { return *m_inserter; }

private:
    std::shared_ptr<EventSink> m_events;
    std::shared_ptr<ShellHooks> m_shell;
    std::filesystem::path m_data_dir;
    std::filesystem::path m_logs_dir;
    store::SettingsState m_settings;
    store::HistoryStore m_history;
    std::shared_ptr<SpeechService> m_speech;
    std::shared_ptr<audio::SoundChannel> m_sound_sender;

    mutable std::mutex m_status_mutex;
    RecordingStatus m_recording_status;

    mutable std::mutex m_dictation_mutex;
    std::shared_ptr<DictationChannel> m_dictation_sender;
    bool m_dictation_died { false };

    std::shared_ptr<ShortcutListeners> m_listeners;
    TokenCounter m_dictation_generation;
    TokenCounter m_overlay_token;

    mutable std::mutex m_mossline_mutex;
    MosslineImportState m_mossline_import;

    std::shared_ptr<KeyDiagnostic> m_key_diagnostic;

    mutable std::mutex m_microphone_mutex;
    std::optional<bool> m_microphone_access;

    audio::VadFactory m_vad;
    std::function<bool()> m_vad_ready;
    std::shared_ptr<TextInserter> m_inserter;
};

// The body of `tobrin-dictation`: serves the channel until it is closed and drained.
using DictationLoop = std::function<void(DictationChannel&, const std::shared_ptr<Core>&)>;

// Creates the dictation channel, stores its sender in `core` and starts
// `tobrin-dictation` running `loop` with a counted reference to `core`. If the loop
// ever returns or throws while the channel is still open, the thread's exit reports
// the death to `core` (report_dictation_thread_death). Fails with "spawn dictation
// thread: {}" when no thread can be started; `core` is then left without a sender.
std::expected<void, CoreError> start_dictation_thread(const std::shared_ptr<Core>& core, DictationLoop loop);

// Runs `step` on the main thread `delay` from now (the shell's run_after). The wait
// holds only a weak reference: a step whose Core is gone by then does nothing, and a
// pending step never keeps Core alive past the end of the program. False when the main
// loop has ended and nothing was scheduled.
bool run_later(const std::shared_ptr<Core>&, std::chrono::milliseconds delay, std::function<void(Core&)> step);

} // namespace tobrin::app
