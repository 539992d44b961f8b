/*
 * Pins down the exact wording of audio errors, so that a changed prefix or a lost detail shows up
 * as a failed comparison. One table builds AudioError values directly and compares message() with
 * literal text; the other passes platform stream errors through audio_error_from_stream_error and
 * checks both the resulting kind and its message. No audio device is opened, as the errors are
 * made by hand.
 */
#include "tobrin-audio/audio_error.h"
#include "tobrin-audio/capture.h"

#include "platform/audio_host.h"

#include <gtest/gtest.h>

namespace tobrin::audio {
namespace {

using platform::AudioHostError;
using platform::AudioHostErrorKind;

TEST(AudioError, MessagesAreTheFixedTextsWithTheirDetail)
{
    struct Case {
        AudioError error;
        const char* text;
    };
    // NoMicrophone, AccessDenied and NotRecording stand alone, while the kinds given a detail put
    // it after a colon. Decode and TooLong share one prefix, so only kind() tells them apart
    // reliably. io() gives the bare system text, and wav() puts "wav error: " in front of it.
    const Case cases[] = {
        { AudioError(AudioErrorKind::NoMicrophone), "no microphone found" },
        { AudioError(AudioErrorKind::DeviceNotFound, "pulse:x"), "microphone not found: pulse:x" },
        { AudioError(AudioErrorKind::AccessDenied), "microphone access denied" },
        { AudioError(AudioErrorKind::Disconnected, "gone"), "microphone disconnected or unavailable: gone" },
        { AudioError(AudioErrorKind::Device, "busy"), "microphone error: busy" },
        { AudioError(AudioErrorKind::NotRecording), "not recording" },
        { AudioError(AudioErrorKind::Resample, "input sample rate is 0"), "resampling failed: input sample rate is 0" },
        { AudioError(AudioErrorKind::UnsupportedFile, "no audio track"), "unsupported audio file: no audio track" },
        { AudioError(AudioErrorKind::Decode, "no audio decoded"), "could not decode audio: no audio decoded" },
        { AudioError(AudioErrorKind::TooLong, "longer than 3 s"), "could not decode audio: longer than 3 s" },
        { AudioError(AudioErrorKind::VadModel, "x.onnx: no such model file"),
          "voice activity model unavailable: x.onnx: no such model file" },
        { AudioError::io(std::make_error_code(std::errc::no_such_file_or_directory)), "No such file or directory" },
        { AudioError::wav(std::make_error_code(std::errc::permission_denied)), "wav error: Permission denied" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.error.message(), c.text);
}

TEST(AudioError, StreamErrorsMapOntoTheMicrophoneKinds)
{
    struct Case {
        AudioHostError error;
        AudioErrorKind kind;
        const char* message;
    };
    // Without a detail (nullopt) the message falls back to a general sentence for the host's kind;
    // "Connection terminated" shows a detail taking that sentence's place. The "Access denied"
    // detail is dropped, since AccessDenied has a fixed text. DeviceBusy and Other both become
    // Device.
    const Case cases[] = {
        { { AudioHostErrorKind::DeviceNotAvailable, std::nullopt },
          AudioErrorKind::Disconnected,
          "microphone disconnected or unavailable: The requested audio device is not available. It may have been "
          "disconnected." },
        { { AudioHostErrorKind::StreamInvalidated, "Connection terminated" },
          AudioErrorKind::Disconnected,
          "microphone disconnected or unavailable: Connection terminated" },
        { { AudioHostErrorKind::PermissionDenied, "Access denied" },
          AudioErrorKind::AccessDenied,
          "microphone access denied" },
        { { AudioHostErrorKind::DeviceBusy, std::nullopt },
          AudioErrorKind::Device,
          "microphone error: The requested device is temporarily busy. Another application or stream may be using "
          "it." },
        { { AudioHostErrorKind::Other, std::nullopt }, AudioErrorKind::Device, "microphone error: An error occurred." },
    };
    for (const auto& c : cases) {
        auto mapped = audio_error_from_stream_error(c.error);
        EXPECT_EQ(mapped.kind(), c.kind);
        EXPECT_EQ(mapped.message(), c.message);
    }
}

} // namespace
} // namespace tobrin::audio
