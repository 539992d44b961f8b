#pragma once

// The microphone: one open capture stream with a pre-roll of recent audio, the
// recording itself, and a level meter reported on the thread "tobrin-audio-level".
//
// States of a Recorder (the stream runs from opening to closing when it has a
// pre-roll, only while recording otherwise):
//   Idle      delivered audio feeds the pre-roll (or is dropped)   start -> Recording
//   Recording delivered audio is recorded and metered              stop/cancel -> Idle
//   Closed    the Recorder is gone: stream released first, then the level thread
//
// With trimming on, the thread "tobrin-audio-live" converts the recording to 16 kHz and
// runs the speech detector on it while it grows; take_stream_samples hands out that
// same audio, and recorder_stop only finishes what the last moments added. That thread
// also makes the detectors, holding no lock the other calls take: the program's first
// one may load the detector's model, and neither a pull nor the stop waits for it.

#include "tobrin-audio/audio_error.h"
#include "tobrin-audio/dsp.h"
#include "tobrin-audio/vad.h"

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tobrin::platform {
class AudioHost;
struct AudioDevice;
struct AudioHostError;
} // namespace tobrin::platform

namespace tobrin::audio {

struct CaptureConfig {
    // "<host>:<endpoint>", as InputDevice::id; absent: the default capture device.
    std::optional<std::string> device_id;
    std::uint32_t preroll_ms { 0 };
    // Cut the finished recording to the speech (needs the detector given at opening).
    bool trim { false };
};

struct InputDevice {
    std::string id;
    std::string name;
    bool is_default { false };
};

using LevelCallback = std::function<void(float)>;

class Recorder;

// `vad` is used when the config asks for trimming.
std::expected<std::unique_ptr<Recorder>, AudioError> open_microphone(platform::AudioHost&, const CaptureConfig&,
                                                                     LevelCallback on_level, VadFactory vad = {});

// Whether a stopped recording still waits for its trim to the speech.
enum class TrimLeft { No, Yes };

// What a stop gives: the recording at 16 kHz, ending where the stop was called. Trimmed
// to the speech when the recorder trims, unless no detector was ready yet (the first
// one's model still loading): the stop never waits for one, and leaves the trim.
struct StoppedRecording {
    AudioClip clip;
    TrimLeft trim_left { TrimLeft::No };
};

std::expected<void, AudioError> recorder_start(Recorder&);
void recorder_cancel(Recorder&);
std::expected<StoppedRecording, AudioError> recorder_stop(Recorder&);
// The stopped recording's clip with any trim it left done, with a detector of `vad`:
// on a thread that may wait for the detector's model.
AudioClip finish_trim(StoppedRecording, const VadFactory& vad);
// The 16 kHz audio recorded since the previous call (after a stop: the tail once).
std::vector<float> take_stream_samples(Recorder&);

// The active capture endpoints as the settings page lists them (monitors of
// outputs are not microphones and are left out).
std::expected<std::vector<InputDevice>, AudioError> list_input_devices(platform::AudioHost&);

AudioError audio_error_from_stream_error(const platform::AudioHostError&);

// The device's friendly name; its server name when it has none.
std::string device_display_name(const platform::AudioDevice&);

// The level shown for the RMS of one window: -55 dBFS and below 0, -12 dBFS and above 1.
float level_from_rms(float rms);

class Recorder {
public:
    ~Recorder();
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    const std::string& device_name() const;
    std::uint32_t sample_rate() const;

    struct Impl;
    explicit Recorder(std::unique_ptr<Impl>);
    Impl& impl() { return *m_impl; }

private:
    std::unique_ptr<Impl> m_impl;
};

} // namespace tobrin::audio
