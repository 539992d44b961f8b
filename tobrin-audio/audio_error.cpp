/*
 * Turns an error kind and a detail into one finished user-facing text, composed once in the
 * constructor and stored with both.
 */
#include "tobrin-audio/audio_error.h"

#include <fmt/format.h>

namespace tobrin::audio {

// compose_message reads the members, not the moved-from parameter, so m_kind and m_detail must
// stay declared before m_message.
AudioError::AudioError(AudioErrorKind kind, std::string detail)
    : m_kind(kind)
    , m_detail(std::move(detail))
    , m_message(compose_message(m_kind, m_detail))
{
}

AudioError AudioError::io(std::error_code code)
{
    AudioError error(AudioErrorKind::Io, code.message());
    // Set after construction because the constructor takes no code; the message is already
    // composed from the code's text, and operator== compares this field too.
    error.m_io_error = code;
    return error;
}

AudioError AudioError::wav(std::error_code code)
{
    AudioError error(AudioErrorKind::Wav, code.message());
    error.m_io_error = code;
    return error;
}

std::string AudioError::compose_message(AudioErrorKind kind, const std::string& detail)
{
    switch (kind) {
    case AudioErrorKind::NoMicrophone: return "no microphone found";
    case AudioErrorKind::DeviceNotFound: return fmt::format("microphone not found: {}", detail);
    case AudioErrorKind::AccessDenied: return "microphone access denied";
    case AudioErrorKind::Disconnected: return fmt::format("microphone disconnected or unavailable: {}", detail);
    case AudioErrorKind::Device: return fmt::format("microphone error: {}", detail);
    case AudioErrorKind::NotRecording: return "not recording";
    case AudioErrorKind::Resample: return fmt::format("resampling failed: {}", detail);
    case AudioErrorKind::UnsupportedFile: return fmt::format("unsupported audio file: {}", detail);
    // Both kinds read alike, so only kind() tells them apart: a 1500 ms limit gives "could not
    // decode audio: longer than 1.5 s".
    case AudioErrorKind::Decode:
    case AudioErrorKind::TooLong: return fmt::format("could not decode audio: {}", detail);
    case AudioErrorKind::Io: return detail;
    case AudioErrorKind::Wav: return fmt::format("wav error: {}", detail);
    case AudioErrorKind::VadModel: return fmt::format("voice activity model unavailable: {}", detail);
    }
    // Reached only by a value outside the enumerators, since the switch handles each one.
    return detail;
}

} // namespace tobrin::audio
