#pragma once

// The dictation thread, "tobrin-dictation": the only consumer of DictationCommand.
// Shortcuts, page commands, the tray, second launches and the settings save path
// change a dictation only by sending a command through Core.
//
// Dispatch by command and the recording state in Core when the command arrives:
//
//   command      idle     listening  locked   transcribing  error
//   Start(n)     start    -          -        -             start
//   Lock         -        lock       -        -             -
//   Stop         -        finish     finish   -             -
//   Cancel       -        cancel     cancel   cancel        -
//   Toggle(n)    start    finish     finish   -             start
//   ReopenMic    reopen   -          -        reopen        reopen
//   MicTest(d)   test     -          -        test          test
//   MicTestStop  stop the test in every state
//   Wake         nothing: the next pass recomputes the deadlines
//
// Besides commands the thread wakes for its own deadlines: the 15-minute recording
// limit, the live tick (every 100 ms for live text, every second for chunks), and the
// speech back end's idle-model unload (only while idle, never sooner than 50 ms).
//
// Invariants:
// 1. recording_started, live and settings are set together by a successful start and
//    cleared together by the finish and by a cancel.
// 2. Each start and each cancel raise the dictation generation by one; work of a
//    dictation whose generation moved on (live workers, the transcription, the error
//    reset) drops its result and leaves the state alone.
// 3. Every quieting of other audio is followed by exactly one restore, however the
//    dictation ends, the thread's own end included.

#include "app/core/core.h"
#include "app/core/dictation_command.h"
#include "app/dictation/dictation_session.h"

#include "tobrin-store/settings.h"

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>

namespace tobrin::app {

inline constexpr std::chrono::seconds kRecordingLimit { 900 };

// A dictation with the selected local model that is not on disk yet: each says what
// to do, where "no_model" would ask for a choice the user already made.
inline constexpr std::string_view kNoticeModelNotDownloaded = "model_not_downloaded";
inline constexpr std::string_view kNoticeModelDownloading = "model_downloading";
inline constexpr std::string_view kNoticeModelDamaged = "model_damaged";
inline constexpr std::chrono::milliseconds kStreamTick { 100 };
inline constexpr std::chrono::seconds kChunksTick { 1 };
inline constexpr std::chrono::milliseconds kShortestUnloadWait { 50 };

// The settings a dictation of profile `profile` runs with: 0, or an index past the
// profiles, is the plain settings; n is the n-th profile's languages, engine, model
// (when it names one) and clean-up prompt (none turns the clean-up off).
store::Settings dictation_settings(const store::Settings&, std::size_t profile);

// Debug builds check, at each entry point below, that the session is driven by its own
// thread and that invariant 1 holds once the step is done; release builds check nothing.
void check_dictation_session(const DictationSession&);

// Start or Toggle in idle or error. Every failure is reported and leaves the session
// without a recording.
void start_dictation(DictationSession&, std::size_t profile);

// Stop, Toggle while recording, and the recording limit: the clip goes to a new
// "tobrin-transcribe" with the live work.
void finish_recording(DictationSession&);

// Logs the command (not Wake) and dispatches it by the table above.
void dispatch_dictation_command(DictationSession&, const DictationCommand&);

// The earliest of the thread's deadlines at `now`, none when it has nothing to wait for.
std::optional<std::chrono::steady_clock::time_point> next_dictation_deadline(DictationSession&,
                                                                             std::chrono::steady_clock::time_point now);

// What a wait that ended without a command does: the recording limit, the live tick,
// the idle unload, each only when it is due at `now`.
void run_dictation_timeouts(DictationSession&, std::chrono::steady_clock::time_point now);

// The body of "tobrin-dictation": serves the channel until it is closed. A command
// whose handling throws is logged at ERROR and reported as a failed dictation; the
// loop goes on. Started again after a death, it first frees a recording state the
// dead thread left behind.
void run_dictation_loop(DictationChannel&, const std::shared_ptr<Core>&, std::shared_ptr<const DictationContext>);

// What the shell hands to start_dictation_thread, at start-up and again to restart a
// thread that died:
//     start_dictation_thread(core, dictation_loop(system_dictation_context()));
DictationLoop dictation_loop(std::shared_ptr<const DictationContext> context);

} // namespace tobrin::app
