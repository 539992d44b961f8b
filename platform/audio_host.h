#pragma once

// The sound server as the capture code sees it: endpoints, their formats, and input
// streams delivering interleaved samples on the server's own thread. The Linux
// implementation talks to PulseAudio (or PipeWire's pulse server); tests use the fake.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tobrin::platform {

// What went wrong, in terms a caller can act on. The server's own codes are folded
// into these by the implementation.
enum class AudioHostErrorKind {
    DeviceBusy,
    RouteChanged,
    DeviceNotAvailable,
    HostUnavailable,
    InvalidInput,
    PermissionDenied,
    RealtimeRefused,
    ResourceLimit,
    StreamInvalidated,
    UnsupportedConfig,
    UnsupportedOperation,
    BufferXrun,
    Backend,
    Other,
};

// The fixed description of a kind, used when an error carries no message of its own.
std::string_view describe_audio_host_error_kind(AudioHostErrorKind);

class [[nodiscard]] AudioHostError {
public:
    // `detail`: the sound server's own description, when it gave one.
    AudioHostError(AudioHostErrorKind kind, std::optional<std::string> detail = std::nullopt)
        : m_kind(kind)
        , m_detail(std::move(detail))
    {
    }

    AudioHostErrorKind kind() const { return m_kind; }
    // The server's description; empty when it gave none.
    const std::string& detail() const;
    // The server's description when there is one, else the kind's.
    std::string_view message() const;

    bool operator==(const AudioHostError&) const = default;

private:
    AudioHostErrorKind m_kind { AudioHostErrorKind::Other };
    std::optional<std::string> m_detail;
};

enum class SampleFormat { I8, I16, I24, I32, I64, U8, U16, U24, U32, U64, F32, F64, DsdU8, DsdU16, DsdU32 };

// "I16", "F32", "DsdU8", ...
std::string_view sample_format_name(SampleFormat);

enum class DeviceDirection { Capture, Render };

struct AudioDevice {
    std::string id;          // the server's name for the endpoint, compared byte for byte
    std::string description; // human-readable; may be empty when the server has none
    DeviceDirection direction { DeviceDirection::Capture };
    // A capture endpoint that only mirrors what an output plays (a sink's monitor).
    bool is_monitor { false };
};

struct InputConfig {
    std::uint32_t sample_rate { 0 };
    std::uint16_t channels { 0 };
    SampleFormat format { SampleFormat::F32 };
};

// Interleaved samples of the stream's format, native byte order. I24 arrives in
// 32-bit words holding a sign-extended 24-bit value.
using CaptureDataCallback = std::function<void(std::span<const std::byte>)>;
using CaptureErrorCallback = std::function<void(const AudioHostError&)>;

// How soon captured sound reaches the data callback. Low while someone records or
// watches the level; Relaxed while the audio only feeds a buffer of the last moments,
// so the host thread wakes a few times a second instead of dozens.
enum class CaptureLatency { Low, Relaxed };

// A built input stream. It starts paused; destroying it stops it and guarantees that
// neither callback runs afterwards.
class AudioInputStream {
public:
    virtual ~AudioInputStream() = default;
    virtual std::expected<void, AudioHostError> play() = 0;
    virtual std::expected<void, AudioHostError> pause() = 0;
    // Streams are built with Low latency. A change applies within moments and loses
    // nothing: sound captured before it is still delivered, in order. It does not
    // wait for the server, so a recording's start is not held up by it.
    virtual std::expected<void, AudioHostError> set_latency(CaptureLatency) { return {}; }
};

class AudioHost {
public:
    virtual ~AudioHost() = default;

    // The word that names this host in a device id ("pulse" in "pulse:alsa_input...").
    virtual std::string_view host_name() const = 0;

    // The server's default capture endpoint, or nothing when there is none.
    virtual std::expected<std::optional<AudioDevice>, AudioHostError> default_input_device() = 0;

    // Every active endpoint of both directions, in the server's order.
    virtual std::expected<std::vector<AudioDevice>, AudioHostError> devices() = 0;

    virtual std::expected<InputConfig, AudioHostError> default_input_config(const AudioDevice&) = 0;

    // The callbacks run on the host's own thread, never both at once.
    virtual std::expected<std::unique_ptr<AudioInputStream>, AudioHostError>
    build_input_stream(const AudioDevice&, const InputConfig&, CaptureDataCallback, CaptureErrorCallback) = 0;
};

} // namespace tobrin::platform
