/*
 * Publishes the dictation's state and turns a failure into a temporary error that ends by itself.
 * Each change is stored in Core first and then announced from a local copy to the page and the
 * tray. A report stamps its error with a new sequence number and hands that number, with the
 * current generation, to a delayed reset. The reset acts only while both still match; when it
 * cannot be scheduled, the same step runs at once.
 */
#include "app/dictation/dictation_status.h"

#include "app/core/core.h"
#include "app/core/events.h"
#include "app/dictation/feedback_sounds.h"
#include "tobrin-base/detached_thread.h"
#include "tobrin-base/log.h"
#include "tobrin-base/thread.h"

#include <atomic>
#include <system_error>

namespace tobrin::app {

namespace {

constexpr std::string_view kDictationStatusLog = "tobrin_lib::dictation";

// Numbers each report. Unique in the process, which is all the reset's comparison needs.
std::atomic<std::uint64_t> g_error_sequence { 0 };

void announce(Core& core, const RecordingStatus& status)
{
    core.events().emit(kRecordingStateEvent, write_recording_status_json(status));
    core.shell().refresh_tray();
}

} // namespace

bool start_worker_thread(std::string name, std::function<void()> body)
{
    auto started = base::start_detached_thread(std::move(name), std::move(body));
    if (!started)
        TOBRIN_LOG_WARN(kDictationStatusLog, "cannot start a thread: {}", started.error().detail());
    return started.has_value();
}

void set_recording_status(Core& core, RecordingState state, std::optional<std::int64_t> started_at,
                          std::optional<std::string> error)
{
    RecordingStatus status { state, started_at, std::move(error), 0 };
    core.replace_recording_status(status);
    announce(core, status);
}

bool clear_error_state(Core& core, std::uint64_t generation, std::uint64_t error_sequence)
{
    RecordingStatus idle;
    bool cleared = core.update_recording_status([&](RecordingStatus& status) {
        if (status.state != RecordingState::Error || status.error_sequence != error_sequence
            || core.dictation_generation().current() != generation)
            return false;
        status = idle;
        return true;
    });
    // An outdated reset ends here, so it neither announces idle nor hides the pill while a newer
    // error or a running dictation is showing.
    if (!cleared)
        return false;
    announce(core, idle);
    schedule_overlay_hide(core, std::chrono::milliseconds(0));
    return true;
}

void report_dictation_error(const std::shared_ptr<Core>& core, const Notice& notice)
{
    std::string code = notice.code;
    emit_notice(*core, notice);
    play_feedback_sound(core->snapshot_settings(), core->sound_sender(), audio::SoundKind::Error);

    // fetch_add returns the value before the addition, so the first report gets 1 and the second
    // 2. Zero is left to set_recording_status, whose statuses therefore never carry a report's
    // number.
    std::uint64_t sequence = g_error_sequence.fetch_add(1) + 1;
    RecordingStatus status { RecordingState::Error, std::nullopt, code, sequence };
    core->replace_recording_status(status);
    announce(*core, status);
    core->shell().show_overlay();

    std::uint64_t generation = core->dictation_generation().current();
    // The two numbers are captured by value because the callback runs after this function has
    // returned. It works on the Core it is handed and does not capture the shared pointer itself.
    bool scheduled = run_later(core, kErrorResetDelay,
                               [generation, sequence](Core& alive) { clear_error_state(alive, generation, sequence); });
    if (!scheduled) {
        // An error nobody resets would stay on the pill and in the tray for good.
        TOBRIN_LOG_WARN(kDictationStatusLog, "no main loop for the error reset; back to idle now");
        clear_error_state(*core, generation, sequence);
    }
}

void schedule_overlay_hide(Core& core, std::chrono::milliseconds delay)
{
    core.shell().schedule_overlay_hide(delay);
}

} // namespace tobrin::app
