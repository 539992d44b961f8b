/*
 * Opens, tests and closes the microphones a dictation session holds, and starts the quieting and
 * restoring of other audio. Both the session microphone and a test's own device are opened through
 * open_capture_device, which falls back to the default device and records the access result in
 * Core. A test borrows the session microphone when it can, and mic_test_on_session remembers this
 * so that the stop cancels the right recorder. Failures of a test become notices here, while a
 * failed open of the session microphone is returned to the caller.
 */
#include "app/dictation/microphone.h"

#include "app/core/core.h"
#include "app/core/events.h"
#include "tobrin-base/log.h"

#include <nlohmann/json.hpp>

#include <cmath>

namespace tobrin::app {

namespace {

constexpr std::string_view kMicrophoneLog = "tobrin_lib::dictation";

audio::LevelCallback level_callback(const std::shared_ptr<Core>& core)
{
    // The recorder's level thread may outlive a moment of shut-down; it must not keep
    // Core alive, nor touch it once it is gone.
    return [weak = std::weak_ptr<Core>(core)](float level) {
        // The lock holds Core for the length of this one emit; once Core is gone, the level is
        // dropped.
        if (auto alive = weak.lock())
            alive->events().emit(kAudioLevelEvent, audio_level_json(level));
    };
}

} // namespace

Notice microphone_notice(const audio::AudioError& error)
{
    if (error.kind() == audio::AudioErrorKind::AccessDenied)
        return Notice::error(std::string(kNoticeMicPermission));
    return Notice::error(std::string(kNoticeMicUnavailable), std::string(error.message()));
}

std::string audio_level_json(float level)
{
    nlohmann::ordered_json payload;
    payload["level"] = std::isfinite(level) ? nlohmann::ordered_json(level) : nlohmann::ordered_json();
    return payload.dump();
}

std::expected<std::unique_ptr<audio::Recorder>, audio::AudioError>
open_capture_device(const std::shared_ptr<Core>& core, platform::AudioHost& host,
                    const std::optional<std::string>& device_id, std::uint32_t preroll_ms)
{
    auto opened = audio::open_microphone(host, { device_id, preroll_ms, true }, level_callback(core), core->vad());
    // Only a missing device leads to a second try. Any other failure, such as refused access, goes
    // to the caller as it is.
    if (!opened && opened.error().kind() == audio::AudioErrorKind::DeviceNotFound) {
        TOBRIN_LOG_WARN(kMicrophoneLog, "microphone {} not found, using the default", device_id.value_or(""));
        opened = audio::open_microphone(host, { std::nullopt, preroll_ms, true }, level_callback(core), core->vad());
    }
    // Failures other than a refusal leave the recorded access unchanged, because they do not tell
    // whether the system permits the microphone.
    if (opened)
        core->set_microphone_access(true);
    else if (opened.error().kind() == audio::AudioErrorKind::AccessDenied)
        core->set_microphone_access(false);
    return opened;
}

std::expected<void, audio::AudioError> open_session_microphone(DictationSession& session)
{
    // The old device goes first: some servers give one client a device only once.
    session.microphone.reset();
    auto device_id = session.core->snapshot_settings().microphone_id;
    auto opened = open_capture_device(session.core, *session.context->audio_host, device_id, kSessionPrerollMs);
    // The old recorder is already closed at this point, so after a failure the session has no
    // microphone at all.
    if (!opened) {
        TOBRIN_LOG_WARN(kMicrophoneLog, "microphone: {}", opened.error().message());
        return std::unexpected(opened.error());
    }
    TOBRIN_LOG_INFO(kMicrophoneLog, "microphone open: {}", (*opened)->device_name());
    session.microphone = std::move(*opened);
    return {};
}

void release_microphone(DictationSession& session)
{
    // Reads the current settings, not the running dictation's copy in the session, so a change of
    // keep_mic_ready made during a recording counts when it ends.
    if (session.core->snapshot_settings().keep_mic_ready)
        return;
    if (!session.microphone)
        return;
    session.microphone.reset();
    TOBRIN_LOG_INFO(kMicrophoneLog, "microphone closed until the next dictation");
}

void start_mic_test(DictationSession& session, const std::optional<std::string>& device_id)
{
    // Must come before the check below: ending a test that borrowed the session microphone may
    // close that microphone, and then the new test has to open its own device.
    stop_mic_test(session);
    auto configured = session.core->snapshot_settings().microphone_id;
    // Two empty ids compare equal, so a test of the default device borrows the session microphone
    // when the settings name no device either. An empty id against a named one opens a separate
    // recorder.
    if (session.microphone && device_id == configured) {
        if (audio::recorder_start(*session.microphone)) {
            session.mic_test_on_session = true;
            return;
        }
        // The session microphone failed to start (its device may be gone): a device
        // of the test's own may still work.
    }
    auto opened = open_capture_device(session.core, *session.context->audio_host, device_id, kTestPrerollMs);
    if (!opened) {
        emit_notice(*session.core, microphone_notice(opened.error()));
        return;
    }
    if (auto started = audio::recorder_start(**opened); !started) {
        emit_notice(*session.core, microphone_notice(started.error()));
        return; // the new recorder closes here
    }
    // Stored only once it is recording, so a test_microphone that is set always stands for a test
    // that was started.
    session.test_microphone = std::move(*opened);
}

void stop_mic_test(DictationSession& session)
{
    if (session.mic_test_on_session) {
        session.mic_test_on_session = false;
        // The microphone can be gone while the flag was still set, for example after
        // open_session_microphone closed it and could not open another.
        if (session.microphone)
            audio::recorder_cancel(*session.microphone);
        release_microphone(session);
    }
    if (session.test_microphone) {
        audio::recorder_cancel(*session.test_microphone);
        session.test_microphone.reset();
    }
}

void quiet_other_audio_for(DictationSession& session, store::OtherAudio mode)
{
    if (mode == store::OtherAudio::KeepPlaying)
        return;
    // A quieting left from before (there should be none) is restored, not forgotten.
    spawn_restore_other_audio(session);
    session.quieting = begin_quiet_other_audio(session.core->data_dir(), mode, session.context->audio_controls);
}

void spawn_restore_other_audio(DictationSession& session)
{
    // The exchange leaves an empty task behind, so a second call finds nothing valid and returns;
    // one quieting is never restored twice.
    auto quieting = std::exchange(session.quieting, QuietingTask {});
    if (!quieting.valid())
        return;
    begin_restore_other_audio(session.core->data_dir(), std::move(quieting), session.context->audio_controls);
}

} // namespace tobrin::app
