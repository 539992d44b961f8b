/*
 * Serves dictation from a single thread: commands and expired deadlines become changes to a
 * DictationSession and to the recording state held in Core. run_dictation_loop works out the
 * nearest deadline, waits for a command until then, and calls either dispatch_dictation_command or
 * run_dictation_timeouts. Both can reach finish_recording, which moves the clip, the settings and
 * any live work into a job for another thread, so the session is empty again while the
 * transcription runs. The state in Core decides whether a command is acted on; the session's own
 * fields decide which recording deadlines exist. A generation number from Core ties work on other
 * threads to the dictation that began it.
 */
#include "app/dictation/dictation.h"

#include "app/core/events.h"
#include "app/dictation/dictation_status.h"
#include "app/dictation/feedback_sounds.h"
#include "app/dictation/microphone.h"
#include "app/dictation/transcription.h"
#include "app/speech/speech_service.h"
#include "app/speech/transcribe_clip.h"

#include "tobrin-audio/audio_file.h"
#include "tobrin-base/log.h"
#include "tobrin-base/overloaded.h"
#include "tobrin-base/unicode_text.h"
#include "tobrin-cloud/api_keys.h"
#include "tobrin-engine/gpu.h"

#include <fmt/format.h>

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <thread>

namespace tobrin::app {

namespace {

constexpr std::string_view kDictationLog = "tobrin_lib::dictation";
constexpr std::string_view kChunksTarget = "tobrin_lib::chunks";

// The longest test file the aids read: as long as a recording may be.
constexpr std::chrono::milliseconds kTestAudioLimit { kRecordingLimit };

// A wait longer than this is cut short and the deadlines computed again; it keeps the
// arithmetic of a far deadline away from the clock's limits.
constexpr std::chrono::hours kLongestWait { 24 };

using Clock = std::chrono::steady_clock;

// An idle time longer than this is taken as "never unload". The setting is a count of
// minutes with no upper rule, and in nanoseconds it overflows the clock's count from
// about 153,723 minutes on; a century keeps the unload time a model's last use plus the
// idle time far inside the clock's range too.
constexpr std::chrono::minutes kLongestIdleUnload = std::chrono::duration_cast<std::chrono::minutes>(
    std::chrono::years { 100 });

// The idle time after which the model is unloaded, or none where it stays loaded.
std::optional<Clock::duration> idle_unload_time(const DictationSession& session)
{
    // The range test runs on the unsigned value, before the cast to the signed count. A century is
    // 52,594,920 minutes, so a setting of 52,594,921 or more gives no idle time, just as 0 does,
    // while 5 gives five minutes.
    std::uint64_t minutes = session.core->snapshot_settings().model_idle_unload_minutes;
    if (minutes == 0 || minutes > static_cast<std::uint64_t>(kLongestIdleUnload.count()))
        return std::nullopt;
    return std::chrono::minutes(static_cast<std::chrono::minutes::rep>(minutes));
}

void report(DictationSession& session, const Notice& notice)
{
    report_dictation_error(session.core, notice);
}

// Reads the settings as they are now, not session.settings: the stop and cancel sounds are played
// after the session's copy has been moved out or cleared.
void play(DictationSession& session, audio::SoundKind kind)
{
    play_feedback_sound(session.core->snapshot_settings(), session.core->sound_sender(), kind);
}

// The state is kept in Core because it outlasts the session's recording fields: Transcribing goes
// on after finish_recording has emptied them.
RecordingState current_state(const DictationSession& session)
{
    return session.core->recording_status().state;
}

// Both the deadline and the test for a due tick use this period, so a wake-up for a tick finds
// that tick due.
Clock::duration live_period(const LiveSession& live)
{
    return std::holds_alternative<LiveStream>(live) ? Clock::duration(kStreamTick) : Clock::duration(kChunksTick);
}

Clock::time_point& last_tick(LiveSession& live)
{
    // The explicit return type matters: without it the lambda would return a copy, and
    // run_live_tick could not store the new tick time through the result.
    return std::visit([](auto& worker) -> Clock::time_point& { return worker.last_tick; }, live);
}

// Checks the engine the dictation would use. A failure is reported here.
bool engine_ready(DictationSession& session, const store::Settings& settings)
{
    if (settings.engine_mode == store::EngineMode::Gemini) {
        // The result has two layers: the load can fail, and a load that succeeds can still hold no
        // key. A failed load is reported with its message as detail; a missing key is reported
        // without one.
        auto key = cloud::load_api_key(cloud::kGeminiKeyName);
        if (!key) {
            report(session, Notice::error(std::string(kNoticeCloudNoKey), std::string(key.error().message())));
            return false;
        }
        // The first dereference gives the optional key, the second its text. A key of nothing but
        // white space counts as missing.
        if (!*key || base::trim_unicode_white_space(**key).empty()) {
            report(session, Notice::error(std::string(kNoticeCloudNoKey)));
            return false;
        }
        return true;
    }
    std::string_view code = kNoticeNoModel;
    // Returning true from this branch means that selected_model_id is set. start_preload and
    // start_live_session dereference it for a local engine without testing it again.
    if (settings.selected_model_id) {
        switch (session.core->speech()->model_availability(*settings.selected_model_id)) {
        case ModelAvailability::Ready: return true;
        case ModelAvailability::Downloading: code = kNoticeModelDownloading; break;
        case ModelAvailability::NotDownloaded: code = kNoticeModelNotDownloaded; break;
        case ModelAvailability::Damaged: code = kNoticeModelDamaged; break;
        // A selected model the speech service does not know keeps the initial code, the same
        // notice as when no model is selected.
        case ModelAvailability::Unknown: break;
        }
    }
    report(session, Notice::error(std::string(code)));
    return false;
}

// Loads the model while the user speaks, so that the stop does not wait for it.
void start_preload(DictationSession& session, const store::Settings& settings)
{
    // Must run after engine_ready has passed for a local engine; that is what makes this
    // dereference valid.
    const auto& id = *settings.selected_model_id;
    auto speech = session.core->speech();
    if (speech->is_streaming_model(id))
        return; // the live stream opens its recognizer itself
    auto accelerator = engine::accelerator_from_settings(settings.use_gpu, settings.gpu_device);
    // The thread captures its own copy of id, although id is a reference here, because
    // start_dictation later moves the settings away. Core is held weakly so that a slow load does
    // not keep it alive; if it is gone by then, the wake-up is skipped.
    std::weak_ptr<Core> weak = session.core;
    bool started = session.context->start_thread("tobrin-preload", [speech, id, accelerator, weak] {
        speech->preload_model(id, accelerator);
        // The unload deadline moved: the dictation thread computes it anew.
        if (auto core = weak.lock())
            core->send_dictation_command(WakeDictation {});
    });
    if (!started)
        TOBRIN_LOG_WARN(kDictationLog, "no thread for the model preload; the model loads at the stop");
}

// Gets the session microphone recording, reopening it once. A failure is reported here.
bool start_microphone(DictationSession& session)
{
    // A microphone that cannot be opened at this point ends the attempt. The single retry below is
    // for one that was open but would not start.
    if (!session.microphone) {
        if (auto opened = open_session_microphone(session); !opened) {
            report(session, microphone_notice(opened.error()));
            return false;
        }
    }
    auto started = audio::recorder_start(*session.microphone);
    if (started)
        return true;
    // The open microphone may date from long before, for example from the start of the thread when
    // keep_mic_ready is set, so a failed start is tried once more on a fresh opening.
    TOBRIN_LOG_WARN(kDictationLog, "microphone start failed: {}; reopening", started.error().message());
    if (auto reopened = open_session_microphone(session); !reopened) {
        report(session, Notice::error(std::string(kNoticeMicUnavailable)));
        return false;
    }
    auto again = audio::recorder_start(*session.microphone);
    if (again)
        return true;
    // Dropping the microphone makes the next dictation open a new one instead of starting with the
    // one that failed twice.
    session.microphone.reset();
    report(session, microphone_notice(again.error()));
    return false;
}

std::optional<TestStream> load_test_stream(DictationSession& session)
{
    // Streaming needs both the flag and a file. With a file alone there is no stream, and
    // finish_recording reads the file in place of the recording.
    const auto& aid = session.context->test_audio;
    if (!aid.stream || !aid.file)
        return std::nullopt;
    auto clip = audio::load_audio_file(*aid.file, kTestAudioLimit);
    if (!clip) {
        TOBRIN_LOG_WARN(kDictationLog, "test audio {}: {}", aid.file->string(), clip.error().message());
        return std::nullopt;
    }
    TOBRIN_LOG_INFO(kChunksTarget, "test audio stream from {} ({:.1f} s)", aid.file->string(), clip->duration_secs);
    // The start time is taken after the file has been read, so the loading time does not count as
    // audio already played.
    return TestStream { std::move(clip->samples), session.now(), 0 };
}

// Must be called after load_test_stream, because its first test looks at session.test_stream. An
// empty result is a normal outcome and the recording goes on without live work.
std::optional<LiveSession> start_live_session(DictationSession& session, const store::Settings& settings,
                                              std::uint64_t generation)
{
    // A test file read at the stop replaces the whole recording: live work would show
    // the microphone's audio instead.
    if (!session.test_stream && session.context->test_audio.file)
        return std::nullopt;
    // The engine is tested first because a model is guaranteed only for the local one. Chunks
    // serve the other engine and the local models that do not stream.
    bool stream = settings.engine_mode == store::EngineMode::Local
                  && session.core->speech()->is_streaming_model(*settings.selected_model_id);
    auto now = session.now();
    std::string failure;
    if (stream) {
        if (auto worker = LiveStream::start(settings, session.core, generation, now))
            return LiveSession(std::move(*worker));
        else
            failure = worker.error().detail();
    } else {
        if (auto worker = LiveChunks::start(settings, session.core, generation, now))
            return LiveSession(std::move(*worker));
        else
            failure = worker.error().detail();
    }
    // Not a failure of the dictation: the whole clip is transcribed at the stop.
    TOBRIN_LOG_WARN(kDictationLog, "no live transcription ({}); the recording is transcribed at the stop", failure);
    return std::nullopt;
}

// The live input since the previous tick: the test stream's samples as time passes,
// else what the microphone recorded.
std::vector<float> new_live_samples(DictationSession& session, Clock::time_point now)
{
    // The position follows elapsed time at 16,000 samples a second. At 2.5 s the end is sample
    // 40,000; with the cursor at 38,400 the call returns 1,600 samples and moves the cursor to
    // 40,000. A negative elapsed time counts as zero, and the end stops at the file's length,
    // after which the result is empty.
    if (session.test_stream) {
        auto& test = *session.test_stream;
        float elapsed = std::chrono::duration<float>(now - test.started).count();
        auto end = std::min(static_cast<std::size_t>(std::max(elapsed, 0.0f) * 16000.0f), test.samples.size());
        if (end <= test.cursor)
            return {};
        std::vector<float> fresh(test.samples.begin() + static_cast<long>(test.cursor),
                                 test.samples.begin() + static_cast<long>(end));
        test.cursor = end;
        return fresh;
    }
    if (session.microphone)
        return audio::take_stream_samples(*session.microphone);
    return {};
}

void run_live_tick(DictationSession& session, Clock::time_point now)
{
    // Callers must have checked that session.live holds a value. The tick may still not be due,
    // because the thread also wakes for other deadlines.
    auto& live = *session.live;
    if (now - last_tick(live) < live_period(live))
        return;
    // The next tick is counted from now, not from the missed due time, so a late thread does one
    // tick with all the waiting samples instead of a burst. A chunk tick that comes 3 s late is
    // followed by the next one a full second later.
    last_tick(live) = now;
    auto fresh = new_live_samples(session, now);
    std::visit(base::Overloaded {
                   [&](LiveStream& stream) {
                       // A stream is sent no empty blocks, whereas chunks are fed on each tick,
                       // even with nothing new.
                       if (!fresh.empty())
                           stream.send_block(std::move(fresh));
                   },
                   [&](LiveChunks& chunks) { chunks.feed(fresh); },
               },
               live);
}

void lock_recording(DictationSession& session)
{
    // The start time is read back and passed on so that the locked recording keeps the moment it
    // began. The session's recording_started is untouched, so locking does not extend the
    // recording limit.
    auto started_at = session.core->recording_status().started_at;
    set_recording_status(*session.core, RecordingState::Locked, started_at);
}

// Also used by itself while a transcription runs, when the session holds no recording to drop. The
// generation is raised first, so the old work is already outdated when the state turns Idle and
// the live text is emptied.
void cancel_common(DictationSession& session)
{
    session.core->dictation_generation().raise();
    set_recording_status(*session.core, RecordingState::Idle);
    play(session, audio::SoundKind::Cancel);
    emit_live_text(session.core->events(), "", LiveTextStage::Final);
    schedule_overlay_hide(*session.core, std::chrono::milliseconds(0));
}

// Drops what the running recording holds, restoring other audio. Whether there was one.
bool drop_recording(DictationSession& session)
{
    // Must be read before the resets below. Three fields are tested because start_dictation fills
    // them one after another, and an exception in between can leave recording_started set with no
    // settings yet.
    bool recording = session.recording_started || session.live || session.settings;
    if (session.microphone)
        audio::recorder_cancel(*session.microphone);
    session.recording_started.reset();
    session.live.reset(); // its worker loses the channel and ends on its own
    session.test_stream.reset();
    session.settings.reset();
    spawn_restore_other_audio(session);
    return recording;
}

// The recorder is cancelled while the session still has its microphone, and the microphone is
// released afterwards. Core hears of the cancel last, once the session is empty.
void cancel_recording(DictationSession& session)
{
    drop_recording(session);
    release_microphone(session);
    cancel_common(session);
}

void reopen_microphone(DictationSession& session)
{
    // The test ends before the microphone is replaced or closed. With keep_mic_ready a new one is
    // opened at once; otherwise an open one is closed and none is held until it is needed.
    stop_mic_test(session);
    if (session.core->snapshot_settings().keep_mic_ready) {
        (void)open_session_microphone(session); // logged there; the next start tries again
        return;
    }
    if (!session.microphone)
        return;
    session.microphone.reset();
    TOBRIN_LOG_INFO(kDictationLog, "microphone closed until the next dictation");
}

void start_transcription_thread(DictationSession& session, TranscriptionJob job)
{
    // Shared ownership keeps the job reachable here if the thread does not start. Moved straight
    // into the lambda, it would be lost along with the failed start, and the fallback below would
    // have nothing to transcribe.
    auto shared = std::make_shared<TranscriptionJob>(std::move(job));
    bool started = session.context->start_thread("tobrin-transcribe",
                                                 [shared] { run_transcription(std::move(*shared)); });
    if (!started) {
        // The dictation must still end: here, at the cost of holding up this thread.
        TOBRIN_LOG_WARN(kDictationLog, "no thread for the transcription; transcribing on the dictation thread");
        // Set before the direct call so that run_transcription knows which thread it is on.
        // Commands wait in the channel until it returns.
        shared->on_dictation_thread = true;
        run_transcription(std::move(*shared));
    }
}

// After a dead thread: a listening or locked state belonged to its session, which is
// gone with its microphone. Nothing would ever end that state.
void free_abandoned_recording(DictationSession& session)
{
    // Transcribing is left alone on purpose: that work has its own job and can still finish after
    // the dictation thread died.
    auto state = current_state(session);
    if (state != RecordingState::Listening && state != RecordingState::Locked)
        return;
    TOBRIN_LOG_WARN(kDictationLog, "the recording of an ended dictation thread is abandoned");
    session.core->dictation_generation().raise();
    set_recording_status(*session.core, RecordingState::Idle);
    schedule_overlay_hide(*session.core, std::chrono::milliseconds(0));
}

void recover_from_failure(DictationSession& session, std::string_view work, std::string_view what)
{
    TOBRIN_LOG_ERROR(kDictationLog, "{} failed: {}", work, what);
    // The generation is raised only when a recording was dropped. A failed microphone test during
    // a transcription therefore does not make that transcription outdated.
    if (drop_recording(session))
        session.core->dictation_generation().raise(); // its live work stops showing text
    // The microphone may be half set up; the next start opens it anew.
    session.microphone.reset();
    session.test_microphone.reset();
    session.mic_test_on_session = false;
    report(session, Notice::error(std::string(kNoticeUnknown), std::string(what)));
}

} // namespace

// An unset or empty file variable means no test file. Streaming is turned on by exactly "1"; a
// value such as "true" leaves it off.
TestAudio test_audio_from_environment()
{
    TestAudio aid;
    if (const char* file = std::getenv("TOBRIN_TEST_AUDIO"); file && *file)
        aid.file = std::filesystem::path(file);
    const char* stream = std::getenv("TOBRIN_TEST_AUDIO_STREAM");
    aid.stream = stream && std::string_view(stream) == "1";
    return aid;
}

DictationSession::DictationSession(std::shared_ptr<Core> core_, std::shared_ptr<const DictationContext> context_)
    : core(std::move(core_))
    , context(std::move(context_))
{
}

// Covers the loop returning in the middle of a recording, when neither the finish nor a cancel has
// restored the other audio.
DictationSession::~DictationSession()
{
    spawn_restore_other_audio(*this);
}

store::Settings dictation_settings(const store::Settings& settings, std::size_t profile)
{
    store::Settings result = settings;
    // With two profiles, 1 picks profiles[0], 2 picks profiles[1], and 3 falls back to the plain
    // settings. Testing for 0 first also keeps the subtraction below from wrapping around.
    if (profile == 0 || profile > settings.profiles.size())
        return result;
    const auto& chosen = settings.profiles[profile - 1];
    result.spoken_languages = chosen.spoken_languages;
    result.engine_mode = chosen.engine_mode;
    // A missing model and a missing prompt are treated differently: without a model the plain
    // settings' choice stays, without a prompt the clean-up is switched off and the old prompt id
    // is left in place, unused by the switch itself.
    if (chosen.model_id)
        result.selected_model_id = chosen.model_id;
    result.cleanup.enabled = chosen.cleanup_prompt_id.has_value();
    if (chosen.cleanup_prompt_id)
        result.cleanup.prompt_id = *chosen.cleanup_prompt_id;
    return result;
}

// The asserts expand to nothing when NDEBUG is defined, which would leave the parameter unused.
void check_dictation_session([[maybe_unused]] const DictationSession& session)
{
    assert(std::this_thread::get_id() == session.owner);
    // Invariant 1: a recording's start time and its settings come and go together, and
    // live work exists only while a recording runs.
    assert(session.recording_started.has_value() == session.settings.has_value());
    assert(!session.live || session.recording_started);
}

void start_dictation(DictationSession& session, std::size_t profile)
{
    check_dictation_session(session);
    // One snapshot serves the whole dictation, so settings saved while the user speaks take effect
    // from the next one.
    auto settings = dictation_settings(session.core->snapshot_settings(), profile);
    if (profile != 0)
        TOBRIN_LOG_INFO(kDictationLog, "dictation with profile {}", profile + 1);
    // The engine is checked before the microphone is touched: a missing key or model ends the
    // start without opening it. The preload comes next, so the model already loads while the
    // microphone is being started.
    if (!engine_ready(session, settings))
        return;
    if (settings.engine_mode == store::EngineMode::Local)
        start_preload(session, settings);
    stop_mic_test(session);
    if (!start_microphone(session))
        return;

    // The recording runs from here.
    std::uint64_t generation = session.core->dictation_generation().raise();
    // From here to the move of the settings the session is only partly filled. If a step in
    // between throws, the loop's recovery clears whatever was set.
    session.recording_started = session.now();
    session.test_stream = load_test_stream(session);
    session.live.reset();
    session.live = start_live_session(session, settings, generation);
    quiet_other_audio_for(session, settings.other_audio);
    // Moved last, because the live session and the quieting of other audio still read the local
    // copy.
    session.settings = std::move(settings);
    auto now_ms = session.context->wall_now();
    // Core receives wall-clock time, with a negative value replaced by 0. The recording limit is
    // measured from recording_started on the steady clock, so changing the system time does not
    // shorten or lengthen a recording.
    set_recording_status(*session.core, RecordingState::Listening, now_ms < 0 ? 0 : now_ms);
    play(session, audio::SoundKind::Start);
    session.core->shell().show_overlay();
}

void finish_recording(DictationSession& session)
{
    check_dictation_session(session);
    session.recording_started.reset();
    // Taken before the slower work below, so that the end of the test stream and the job's stop
    // time reflect the moment of the stop.
    auto stopped_at = session.now();
    // The start time and the settings are both cleared before the first early return, so each way
    // out leaves the two in step.
    store::Settings settings = session.settings ? std::move(*session.settings) : session.core->snapshot_settings();
    session.settings.reset();
    spawn_restore_other_audio(session);
    // A plain move would leave the optional engaged with a moved-from value, and the session would
    // still count as having live work. The exchange empties it.
    auto live = std::exchange(session.live, std::nullopt);
    auto test_stream = std::exchange(session.test_stream, std::nullopt);

    if (!session.microphone) {
        set_recording_status(*session.core, RecordingState::Idle);
        return;
    }
    auto recorded = audio::recorder_stop(*session.microphone);
    if (!recorded) {
        // A microphone that failed its recording is not trusted for the next one.
        session.microphone.reset();
        report(session, microphone_notice(recorded.error()));
        return;
    }
    audio::AudioClip clip = std::move(recorded->clip);
    audio::TrimLeft trim_left = recorded->trim_left;
    std::vector<float> tail;
    // The tail is what the live work has not seen yet. If the last tick was at 2 s, the cursor is
    // at 32,000; a stop at 2.75 s gives an end of 44,000, so the tail holds 12,000 samples and the
    // clip the first 44,000. The tail is copied before the samples are cut and moved into the
    // clip.
    if (test_stream) {
        float elapsed = std::chrono::duration<float>(stopped_at - test_stream->started).count();
        auto end = std::min(static_cast<std::size_t>(std::max(elapsed, 0.0f) * 16000.0f), test_stream->samples.size());
        auto first = test_stream->samples.begin();
        tail.assign(first + static_cast<long>(std::min(test_stream->cursor, end)), first + static_cast<long>(end));
        test_stream->samples.resize(end);
        clip = audio::make_audio_clip(std::move(test_stream->samples));
        clip.silent = false; // the aid feeds what it was given, silence included
        trim_left = audio::TrimLeft::No;
    } else {
        // Without a stream, the file replaces the recorded clip. If it cannot be read, the
        // microphone's clip is kept and transcribed.
        if (const auto& file = session.context->test_audio.file) {
            auto loaded = audio::load_audio_file(*file, kTestAudioLimit);
            if (loaded) {
                TOBRIN_LOG_INFO(kDictationLog, "test audio from {}", file->string());
                clip = std::move(*loaded);
                trim_left = audio::TrimLeft::No;
            } else {
                TOBRIN_LOG_WARN(kDictationLog, "test audio {}: {}", file->string(), loaded.error().message());
            }
        }
        // Collects what arrived since the last live tick. This has to come before
        // release_microphone.
        tail = audio::take_stream_samples(*session.microphone);
    }
    release_microphone(session);

    // Chunks that never cut one have nothing to offer: the transcription thread cuts
    // the whole clip itself.
    if (live)
        if (auto* chunks = std::get_if<LiveChunks>(&*live); chunks && chunks->chunks_queued() == 0)
            live.reset();
    // The tail only continues live input. With no live work the clip is transcribed as a whole,
    // and the tail has no use.
    if (!live)
        tail.clear();

    TOBRIN_LOG_INFO(kDictationLog, "recording stopped: {:.2f} s, silent: {}, chunked: {}", clip.duration_secs,
                    clip.silent, live.has_value());
    if (trim_left == audio::TrimLeft::Yes)
        TOBRIN_LOG_INFO(kDictationLog,
                        "the voice-activity model is still loading: the transcription trims the recording");
    // Set before the transcription starts; set afterwards, it could overwrite the state that a
    // quick transcription had already moved on to.
    set_recording_status(*session.core, RecordingState::Transcribing);
    play(session, audio::SoundKind::Stop);
    start_transcription_thread(session, TranscriptionJob {
                                            .settings = std::move(settings),
                                            .clip = std::move(clip),
                                            .clip_trim_left = trim_left,
                                            .live = std::move(live),
                                            .tail = std::move(tail),
                                            .stopped_at = stopped_at,
                                            .generation = session.core->dictation_generation().current(),
                                            .core = session.core,
                                            .context = session.context,
                                            .dictation_thread = session.owner,
                                        });
}

void dispatch_dictation_command(DictationSession& session, const DictationCommand& command)
{
    check_dictation_session(session);
    // Returning before the log line keeps wake-ups out of the log. Having ended the wait is all
    // the command has to do.
    if (std::holds_alternative<WakeDictation>(command))
        return;
    TOBRIN_LOG_INFO(kDictationLog, "dictation command {}", debug_form(command));
    // Read once, so the handler is chosen by the state at the command's arrival, even if the
    // handler then changes it.
    auto state = current_state(session);
    bool recording = state == RecordingState::Listening || state == RecordingState::Locked;
    // Error permits a start, so a failed dictation does not block the next one. Microphone work is
    // also permitted while transcribing, because the clip has left the microphone by then, but a
    // new dictation is not.
    bool may_start = state == RecordingState::Idle || state == RecordingState::Error;
    bool may_test = may_start || state == RecordingState::Transcribing;
    std::visit(base::Overloaded {
                   [&](const StartDictation& start) {
                       if (may_start)
                           start_dictation(session, start.profile);
                   },
                   [&](const LockDictation&) {
                       if (state == RecordingState::Listening)
                           lock_recording(session);
                   },
                   [&](const StopDictation&) {
                       if (recording)
                           finish_recording(session);
                   },
                   [&](const CancelDictation&) {
                       if (recording)
                           cancel_recording(session);
                       else if (state == RecordingState::Transcribing)
                           cancel_common(session); // the transcription drops its result itself
                   },
                   [&](const ToggleDictation& toggle) {
                       if (may_start)
                           start_dictation(session, toggle.profile);
                       else if (recording)
                           finish_recording(session);
                   },
                   [&](const ReopenMic&) {
                       if (may_test)
                           reopen_microphone(session);
                   },
                   [&](const WakeDictation&) {},
                   [&](const MicTest& test) {
                       if (may_test)
                           start_mic_test(session, test.device_id);
                   },
                   [&](const MicTestStop&) { stop_mic_test(session); },
               },
               command);
    check_dictation_session(session);
}

std::optional<Clock::time_point> next_dictation_deadline(DictationSession& session, Clock::time_point now)
{
    std::optional<Clock::time_point> earliest;
    // Keeps the smaller of the candidates. In a chunked recording begun at 0 s with its last tick
    // at 12 s, the candidates are 900 s and 13 s, and 13 s wins.
    auto consider = [&](Clock::time_point candidate) {
        if (!earliest || candidate < *earliest)
            earliest = candidate;
    };
    if (session.recording_started)
        consider(*session.recording_started + kRecordingLimit);
    if (session.live)
        consider(last_tick(*session.live) + live_period(*session.live));
    if (current_state(session) == RecordingState::Idle) {
        // An unload time already past is moved to 50 ms from now. Without that floor, a model that
        // stays loaded after its time would give a wait of zero on each pass and keep the thread
        // spinning.
        if (auto idle = idle_unload_time(session))
            if (auto unload = session.core->speech()->next_unload_deadline(*idle))
                consider(std::max(*unload, now + kShortestUnloadWait));
    }
    return earliest;
}

void run_dictation_timeouts(DictationSession& session, Clock::time_point now)
{
    check_dictation_session(session);
    // The limit comes before the live tick: finish_recording takes the live work and gathers the
    // remaining samples itself, so the tick below is then skipped.
    if (session.recording_started && now - *session.recording_started >= kRecordingLimit) {
        TOBRIN_LOG_WARN(kDictationLog, "maximum recording length reached, stopping");
        finish_recording(session);
    }
    if (session.live)
        run_live_tick(session, now);
    // The state is read here, after the limit was handled, because finish_recording may just have
    // changed it.
    if (current_state(session) == RecordingState::Idle) {
        if (auto idle = idle_unload_time(session))
            session.core->speech()->unload_idle(*idle);
    }
    check_dictation_session(session);
}

void run_dictation_loop(DictationChannel& commands, const std::shared_ptr<Core>& core,
                        std::shared_ptr<const DictationContext> context)
{
    DictationSession session(core, std::move(context));
    // Comes first because it judges the state left by an earlier thread; later on, the same state
    // could belong to this session's own recording.
    free_abandoned_recording(session);
    if (core->snapshot_settings().keep_mic_ready)
        (void)open_session_microphone(session); // logged there; the next start tries again

    while (true) {
        auto now = session.now();
        auto deadline = next_dictation_deadline(session, now);
        std::optional<DictationCommand> command;
        if (!deadline) {
            command = commands.receive();
        } else {
            // A deadline already past gives a zero wait. One more than a day away ends early
            // without a command, and the timeout round then finds nothing due and the loop
            // computes the wait again.
            auto wait = std::clamp<Clock::duration>(*deadline - now, Clock::duration::zero(), kLongestWait);
            command = commands.receive_for(wait);
        }
        // An empty result has two meanings, the wait ran out or the channel closed, and is_closed
        // tells them apart. A command received from a closing channel is still handled.
        if (!command && commands.is_closed())
            return; // closed and drained: shut-down
        // One command or one round of timeout work that throws must not end the thread:
        // shortcuts, tray and page would lose dictation until a restart.
        auto work = [&] {
            // A lambda, so that the text is built only when something has thrown.
            return command ? fmt::format("dictation command {}", debug_form(*command)) : std::string("timeout work");
        };
        try {
            // The timeout round reads the clock again. The time taken at the top of the pass is
            // from before the wait, and measured against it the deadline that ended the wait would
            // not seem due.
            if (command)
                dispatch_dictation_command(session, *command);
            else
                run_dictation_timeouts(session, session.now());
        } catch (const std::exception& error) {
            recover_from_failure(session, work(), error.what());
        } catch (...) {
            recover_from_failure(session, work(), "unknown exception");
        }
    }
}

DictationLoop dictation_loop(std::shared_ptr<const DictationContext> context)
{
    // The context is copied on each call, not moved out, so the same loop object can be run again
    // to replace a thread that died.
    return [context = std::move(context)](DictationChannel& commands, const std::shared_ptr<Core>& core) {
        run_dictation_loop(commands, core, context);
    };
}

} // namespace tobrin::app
