#pragma once

#include <string>
#include <string_view>
#include <system_error>

namespace tobrin::audio {

enum class AudioErrorKind {
    NoMicrophone,
    DeviceNotFound,
    AccessDenied,
    Disconnected,
    Device,
    NotRecording,
    Resample,
    UnsupportedFile,
    Decode,
    // The file holds more audio than its caller accepts; decoding stopped there.
    TooLong,
    Io,
    Wav,
    // The voice-activity model cannot be loaded or is not the model we expect.
    VadModel,
};

// The one error of tobrin-audio. message() is the text the user sees: a fixed English
// sentence, for most kinds followed by the detail (a device id, a decoder's text).
class [[nodiscard]] AudioError {
public:
    explicit AudioError(AudioErrorKind kind, std::string detail = {});
    // An operating-system error: its text is the message, unchanged.
    static AudioError io(std::error_code);
    // A failure of the WAV writer, shown as "wav error: " and the error's text.
    static AudioError wav(std::error_code);

    AudioErrorKind kind() const { return m_kind; }
    const std::string& detail() const { return m_detail; }
    std::error_code io_error() const { return m_io_error; }
    std::string_view message() const { return m_message; }

    friend bool operator==(const AudioError&, const AudioError&) = default;

private:
    AudioErrorKind m_kind;
    std::string m_detail;
    std::error_code m_io_error;
    std::string m_message;

    static std::string compose_message(AudioErrorKind, const std::string& detail);
};

} // namespace tobrin::audio
