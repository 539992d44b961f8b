#pragma once

// The dictation thread's microphones: the session microphone (opened from the
// settings' microphone_id, kept open between dictations with keep_mic_ready so that a
// dictation begins with the 300 ms before the key press), the microphone test, and the
// quieting of other audio around one dictation. Everything here runs on the dictation
// thread, except the level callback (on the capture's level thread) and the quieting
// and restoring (on the media worker).

#include "app/core/notice.h"
#include "app/dictation/dictation_session.h"

#include "tobrin-audio/audio_error.h"
#include "tobrin-audio/capture.h"

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tobrin::app {

inline constexpr std::uint32_t kSessionPrerollMs = 300;
inline constexpr std::uint32_t kTestPrerollMs = 0;

// Codes of the microphone failures (notices of kind error).
inline constexpr std::string_view kNoticeMicPermission = "mic_permission";
inline constexpr std::string_view kNoticeMicUnavailable = "mic_unavailable";

// "mic_permission" without detail when the system refused the microphone, else
// "mic_unavailable" with the error's message.
Notice microphone_notice(const audio::AudioError&);

// The payload of "audio-level": {"level": value}, null for a value that is not finite.
std::string audio_level_json(float level);

// Opens the device named by `device_id` (none: the system's default) with trimming
// on and a level callback that sends "audio-level" to every window. A device that is
// gone is replaced by the default device, with one WARN line. Records in Core whether
// the system let us use the microphone.
std::expected<std::unique_ptr<audio::Recorder>, audio::AudioError>
open_capture_device(const std::shared_ptr<Core>&, platform::AudioHost&, const std::optional<std::string>& device_id,
                    std::uint32_t preroll_ms);

// Closes the open session microphone, then opens the settings' microphone in its
// place. The failure is logged here; the caller reports or drops it.
std::expected<void, audio::AudioError> open_session_microphone(DictationSession&);

// After a finished or cancelled recording: closes the session microphone unless
// keep_mic_ready is on.
void release_microphone(DictationSession&);

// A level test of `device_id` (none: the default). It uses the session microphone
// when that is the same device and open; otherwise it opens the device on its own.
// A device that cannot be used is reported as a notice only.
void start_mic_test(DictationSession&, const std::optional<std::string>& device_id);
// Ends the running microphone test, if any.
void stop_mic_test(DictationSession&);

// Pauses or mutes other audio for the dictation now starting, as the mode says.
void quiet_other_audio_for(DictationSession&, store::OtherAudio);
// Starts the restore of what the quieting did, which first waits for the quieting to
// finish. Nothing happens when nothing was quieted.
void spawn_restore_other_audio(DictationSession&);

} // namespace tobrin::app
