#pragma once

// Where the current dictation stands, and the one way a dictation fails.
//
// The status in Core changes only through set_recording_status, which also tells the
// page ("recording-state") and relabels the tray. Every failure of a dictation, on
// whichever thread it happens, ends in report_dictation_error: the notice, the error
// sound, the error state carrying the notice's code, the pill shown, and idle again
// 3.2 s later (a timeout of the main loop, not a waiting thread).
//
// The error reset acts only when all three still hold, checked and acted on in one
// step under the status lock:
// 1. the state is error,
// 2. that error is the one this reset belongs to (each report stamps the status with
//    a new error sequence number: two failures in quick succession that happen before
//    any dictation starts share a generation, and only the later one's reset may end
//    the error it shows),
// 3. no dictation started or was cancelled since (the generation is unchanged).
// A start that lands between the check and the write would be overwritten with idle
// while its microphone records; holding the lock across both rules that out.

#include "app/core/notice.h"
#include "app/core/recording_status.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tobrin::app {

class Core;

// Starts `body` on a detached thread named `name`; false when the system cannot
// create one. The program's threads start through spawn_thread; tests make it fail.
using ThreadStarter = std::function<bool(std::string name, std::function<void()> body)>;
bool start_worker_thread(std::string name, std::function<void()> body);

// Replaces the whole status (the error sequence too), then emits "recording-state"
// and refreshes the tray, both after the lock is released.
void set_recording_status(Core&, RecordingState, std::optional<std::int64_t> started_at = std::nullopt,
                          std::optional<std::string> error = std::nullopt);

// Emits the notice, plays the error sound, sets error with the notice's code, shows
// the pill and schedules the error reset kErrorResetDelay later on the main loop. When
// the loop has ended, the state goes back to idle at once rather than staying error
// for good.
void report_dictation_error(const std::shared_ptr<Core>&, const Notice&);

// The error reset's one step, and the program's only way out of an error: sets idle (no start time, no error) when the three
// conditions at the top of this file hold; then asks for the pill to hide. Whether it
// acted.
bool clear_error_state(Core&, std::uint64_t generation, std::uint64_t error_sequence);

// Asks the shell to hide the pill `delay` from now (plus its grace) unless it is
// shown again meanwhile or a dictation runs by then. Returns at once.
void schedule_overlay_hide(Core&, std::chrono::milliseconds delay);

} // namespace tobrin::app
