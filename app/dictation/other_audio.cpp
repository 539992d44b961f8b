/*
 * Silences other sound while a dictation runs, by pausing media players or muting the output, and
 * afterwards undoes only what it did. begin_quiet_other_audio posts a job to one worker thread and
 * returns a task holding the future result; begin_restore_other_audio takes that task and posts
 * the undoing behind it. The QuietedAudio inside carries the record from one job to the other. A
 * mute also leaves a marker file in the data folder, which outlives the process, so a later start
 * can find it and unmute.
 */
#include "app/dictation/other_audio.h"

#include "tobrin-base/channel.h"
#include "tobrin-base/detached_thread.h"
#include "tobrin-base/log.h"
#include "tobrin-base/thread.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <future>
#include <system_error>

namespace tobrin::app {

namespace fs = std::filesystem;

namespace {

constexpr const char* kOtherAudioLog = "tobrin_lib::media";
constexpr const char* kPlatformTarget = "tobrin_lib::media::platform";

// Quieting and restoring touch system-wide state: one worker does them all, in the
// order dictations asked, so a restore never undoes a later dictation's quieting.
// Every platform call is bounded (about 2 s each), so a job cannot hold up the ones
// behind it for long.
class MediaWorker {
public:
    using Job = std::function<void()>;

    // False when the worker could not be started; the job is then dropped.
    bool post(Job job) { return m_started && m_jobs.send(std::move(job)); }

    static MediaWorker& instance()
    {
        // Never destroyed: the worker lives as long as the process, and a restore
        // queued at exit must not meet a destroyed channel.
        static auto* worker = new MediaWorker();
        return *worker;
    }

private:
    // The members are built before this body runs, so the channel exists by the time the new
    // thread first receives from it. The thread keeps a bare this, which stays valid because
    // instance() never deletes the worker.
    MediaWorker()
    {
        auto started = base::start_detached_thread("tobrin-media", [this] {
            while (auto job = m_jobs.receive())
                (*job)();
        });
        m_started = started.has_value();
        if (!started)
            TOBRIN_LOG_WARN(kOtherAudioLog, "media worker: {}", started.error().detail());
    }

    base::Channel<Job> m_jobs;
    // Set in the constructor, before instance() can hand the worker out, and not changed after
    // that, so post reads it without a lock.
    bool m_started { false };
};

// An empty result means the state is unknown, which callers must not take for unmuted: mute_output
// then leaves the output alone, and unmute_output keeps the marker.
std::optional<bool> output_mute_state(platform::OutputMute& output)
{
    auto muted = output.is_muted();
    if (!muted) {
        TOBRIN_LOG_WARN(kPlatformTarget, "output mute state: {}", muted.error().detail());
        return std::nullopt;
    }
    return *muted;
}

bool set_output_mute(platform::OutputMute& output, bool muted)
{
    auto result = output.set_muted(muted);
    if (!result)
        TOBRIN_LOG_WARN(kPlatformTarget, "set output mute: {}", result.error().detail());
    return result.has_value();
}

void remove_marker(const fs::path& marker)
{
    std::error_code ignored;
    fs::remove(marker, ignored);
}

// Records a session only once its pause succeeded. With one playing, one already paused and one
// playing whose pause fails, the result names just the first. If the sessions cannot be listed the
// result is empty and there is nothing to resume.
QuietedAudio pause_media(platform::MediaSessions& sessions)
{
    QuietedAudio result;
    auto listed = sessions.list_sessions();
    if (!listed) {
        TOBRIN_LOG_WARN(kPlatformTarget, "media sessions: {}", listed.error().detail());
        return result;
    }
    for (const auto& session : *listed) {
        auto status = sessions.playback_status(session);
        if (!status || *status != platform::PlaybackStatus::Playing)
            continue;
        if (sessions.try_pause(session))
            result.paused.push_back(sessions.app_id(session));
    }
    if (!result.paused.empty())
        TOBRIN_LOG_INFO(kOtherAudioLog, "paused media: {}", fmt::join(result.paused, ", "));
    return result;
}

QuietedAudio mute_output(const fs::path& data_dir, platform::OutputMute& output)
{
    fs::path marker = data_dir / kMuteMarkerName;
    auto state = output_mute_state(output);
    if (!state) {
        TOBRIN_LOG_INFO(kOtherAudioLog, "output mute state unknown; not muting");
        return {};
    }
    // The mute was there before the dictation, so the result stays empty and no marker is written;
    // restoring will then leave the output muted.
    if (*state) {
        TOBRIN_LOG_INFO(kOtherAudioLog, "output already muted; leaving it as it is");
        return {};
    }
    {
        // The marker comes before the mute: a process that dies between the two leaves a marker to
        // check, not a muted output with no trace. Its existence is the whole message, so the file
        // stays empty, and the block closes it before muting.
        std::ofstream file(marker, std::ios::trunc);
        if (!file) {
            std::error_code error(errno, std::generic_category());
            TOBRIN_LOG_WARN(kOtherAudioLog, "mute marker: {}", error.message());
        }
    }
    if (set_output_mute(output, true)) {
        TOBRIN_LOG_INFO(kOtherAudioLog, "muted the output while dictating");
        return { {}, true };
    }
    TOBRIN_LOG_WARN(kOtherAudioLog, "could not mute the output");
    // The mute did not happen, so a marker left here would make the next start undo a mute that
    // somebody else set.
    remove_marker(marker);
    return {};
}

} // namespace

QuietedAudio quiet_other_audio(const fs::path& data_dir, store::OtherAudio mode, AudioControls controls)
{
    switch (mode) {
    case store::OtherAudio::KeepPlaying: return {};
    case store::OtherAudio::PauseMedia: return pause_media(controls.sessions);
    case store::OtherAudio::Mute: return mute_output(data_dir, controls.output);
    }
    return {};
}

void restore_other_audio(const fs::path& data_dir, const QuietedAudio& quieted, AudioControls controls)
{
    if (!quieted.paused.empty()) {
        TOBRIN_LOG_INFO(kOtherAudioLog, "resuming media: {}", fmt::join(quieted.paused, ", "));
        // The sessions are listed afresh, so application ids are what links them to the ones
        // paused earlier. A player that has closed since is simply not found.
        if (auto listed = controls.sessions.list_sessions()) {
            for (const auto& session : *listed) {
                auto id = controls.sessions.app_id(session);
                if (std::find(quieted.paused.begin(), quieted.paused.end(), id) == quieted.paused.end())
                    continue;
                // Only a session that is still paused is played; one that was resumed or stopped
                // during the dictation keeps its present state.
                auto status = controls.sessions.playback_status(session);
                if (status && *status == platform::PlaybackStatus::Paused)
                    controls.sessions.try_play(session);
            }
        }
    }
    if (quieted.muted)
        unmute_output(data_dir / kMuteMarkerName, controls.output);
}

void unmute_output(const fs::path& marker, platform::OutputMute& output)
{
    auto state = output_mute_state(output);
    if (!state)
        return; // unknown: the marker stays for the next attempt
    // If the output was unmuted by other means in the meantime, there is nothing to set and only
    // the marker has to go. A failed unmute returns before the removal, so the marker remains for
    // another try.
    if (*state) {
        if (!set_output_mute(output, false)) {
            TOBRIN_LOG_WARN(kOtherAudioLog, "could not unmute the output");
            return;
        }
        TOBRIN_LOG_INFO(kOtherAudioLog, "unmuted the output");
    }
    remove_marker(marker);
}

void unmute_if_left_muted(const fs::path& data_dir, platform::OutputMute& output)
{
    fs::path marker = data_dir / kMuteMarkerName;
    std::error_code error;
    // Looks at the marker itself without following a link, and reports through the error code
    // instead of throwing. A missing marker, the usual case, ends here with the output untouched.
    auto status = fs::symlink_status(marker, error);
    if (error || !fs::exists(status))
        return;
    TOBRIN_LOG_WARN(kOtherAudioLog, "the output was left muted by Tobrin; unmuting it");
    unmute_output(marker, output);
}

void unmute_thread_main(fs::path data_dir)
{
    auto output = platform::open_output_mute();
    unmute_if_left_muted(data_dir, *output);
}

std::shared_ptr<AudioControlsSource> system_audio_controls()
{
    struct System final : AudioControlsSource {
        std::unique_ptr<platform::MediaSessions> sessions() override { return platform::open_media_sessions(); }
        std::unique_ptr<platform::OutputMute> output() override { return platform::open_output_mute(); }
    };
    static auto instance = std::make_shared<System>();
    return instance;
}

QuietingTask begin_quiet_other_audio(fs::path data_dir, store::OtherAudio mode,
                                     std::shared_ptr<AudioControlsSource> source)
{
    QuietingTask task;
    // Shared because std::function needs a copyable job and a promise can only be moved. This
    // function also keeps its own handle, to answer when the post fails.
    auto done = std::make_shared<std::promise<QuietedAudio>>();
    task.m_result = done->get_future().share();
    // The job holds its own reference to the source and opens the players and the output on the
    // worker, so the caller does not wait for them.
    bool posted = MediaWorker::instance().post([data_dir = std::move(data_dir), mode, source, done] {
        try {
            auto sessions = source->sessions();
            auto output = source->output();
            done->set_value(quiet_other_audio(data_dir, mode, { *sessions, *output }));
        } catch (...) {
            // The exception travels in the future, so it does not unwind the worker's loop, and
            // the restore job meets it in get().
            done->set_exception(std::current_exception());
        }
    });
    if (!posted)
        done->set_value(QuietedAudio {}); // nothing was quieted, so nothing to restore
    return task;
}

void begin_restore_other_audio(fs::path data_dir, QuietingTask quieting, std::shared_ptr<AudioControlsSource> source)
{
    // A default-made task has no future behind it, and calling get() on it would be undefined.
    if (!quieting.valid())
        return;
    MediaWorker::instance().post([data_dir = std::move(data_dir), quieting = std::move(quieting), source] {
        // The quieting ran before on this same worker: its result is there already.
        QuietedAudio quieted;
        try {
            quieted = quieting.m_result.get();
        } catch (...) {
            return; // the quieting ended abnormally and left nothing to undo
        }
        // Opened again, since the quieting job's objects ended with that job. AudioControls holds
        // only references, so both must live until the restore returns.
        auto sessions = source->sessions();
        auto output = source->output();
        restore_other_audio(data_dir, quieted, { *sessions, *output });
    });
}

} // namespace tobrin::app
