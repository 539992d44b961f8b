#pragma once

// An in-process sound server for unit tests. The test plays the server's capture
// thread: deliver() and raise_error() call the stream's callbacks on the caller's
// thread, so every step happens in an order the test decides.

#include "platform/audio_host.h"
#include "platform/linux/pulse_audio_host.h"

#include <map>
#include <mutex>

namespace tobrin::platform {

class FakeAudioHost final : public AudioHost {
public:
    struct Endpoint {
        AudioDevice device;
        InputConfig config;
    };

    // Stands in for the PulseAudio host, ids and all.
    std::string_view host_name() const override { return kPulseHostName; }
    std::expected<std::optional<AudioDevice>, AudioHostError> default_input_device() override;
    std::expected<std::vector<AudioDevice>, AudioHostError> devices() override;
    std::expected<InputConfig, AudioHostError> default_input_config(const AudioDevice&) override;
    std::expected<std::unique_ptr<AudioInputStream>, AudioHostError>
    build_input_stream(const AudioDevice&, const InputConfig&, CaptureDataCallback, CaptureErrorCallback) override;

    void add_endpoint(Endpoint);
    void set_default_input(std::optional<std::string> id);

    // Failures the next calls report (persisting until cleared with nullopt).
    void fail_devices(std::optional<AudioHostError>);
    void fail_config(std::optional<AudioHostError>);
    void fail_build(std::optional<AudioHostError>);
    void fail_play(std::optional<AudioHostError>);

    // Runs the data callback of the newest live stream when it is playing. Returns
    // whether the data reached the callback.
    bool deliver(std::span<const std::byte>);
    bool deliver_f32(std::span<const float>);
    // Runs the error callback of the newest live stream (playing or not).
    bool raise_error(const AudioHostError&);

    bool stream_alive() const;
    bool stream_playing() const;
    int play_calls() const;
    int pause_calls() const;
    std::optional<CaptureLatency> stream_latency() const;

    struct StreamState;

private:
    mutable std::mutex m_mutex;
    std::vector<Endpoint> m_endpoints;
    std::optional<std::string> m_default;
    std::optional<AudioHostError> m_devices_error;
    std::optional<AudioHostError> m_config_error;
    std::optional<AudioHostError> m_build_error;
    std::shared_ptr<StreamState> m_stream;
};

} // namespace tobrin::platform
