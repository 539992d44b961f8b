/*
 * Simulates a sound server in memory: tests set up endpoints and failures, then push samples or
 * errors into the stream that the code under test built. The host and the stream object handed to
 * the caller share one StreamState, so the host can still read counters after the caller destroys
 * the stream. The host tracks only the newest state, and each successful build replaces it. Where
 * both locks are held, the host's m_mutex is taken before the state's mutex, and new code must
 * keep that order.
 */
#include "platform/fake/fake_audio_host.h"

#include <algorithm>

namespace tobrin::platform {

// State shared by a stream and the host, guarded by its own mutex. It starts alive but paused, as
// a built stream must.
struct FakeAudioHost::StreamState {
    std::mutex mutex;
    CaptureDataCallback on_data;
    CaptureErrorCallback on_error;
    InputConfig config;
    bool alive { true };
    bool playing { false };
    int play_calls { 0 };
    int pause_calls { 0 };
    CaptureLatency latency { CaptureLatency::Low };
    std::optional<AudioHostError> play_error;
};

namespace {

class FakeStream final : public AudioInputStream {
public:
    explicit FakeStream(std::shared_ptr<FakeAudioHost::StreamState> state)
        : m_state(std::move(state))
    {
    }

    // Taking the mutex waits for a callback in progress, and clearing the callbacks under it means
    // none can start later. A callback must therefore not destroy its own stream, since its thread
    // already holds this non-recursive mutex.
    ~FakeStream() override
    {
        std::lock_guard lock(m_state->mutex);
        m_state->alive = false;
        m_state->playing = false;
        m_state->on_data = nullptr;
        m_state->on_error = nullptr;
    }

    std::expected<void, AudioHostError> play() override
    {
        std::lock_guard lock(m_state->mutex);
        // Counted before the failure check, so refused attempts show up in play_calls() too. A
        // refusal leaves the playing flag as it was.
        ++m_state->play_calls;
        if (m_state->play_error)
            return std::unexpected(*m_state->play_error);
        m_state->playing = true;
        return {};
    }

    std::expected<void, AudioHostError> pause() override
    {
        std::lock_guard lock(m_state->mutex);
        ++m_state->pause_calls;
        m_state->playing = false;
        return {};
    }

    std::expected<void, AudioHostError> set_latency(CaptureLatency latency) override
    {
        std::lock_guard lock(m_state->mutex);
        m_state->latency = latency;
        return {};
    }

private:
    std::shared_ptr<FakeAudioHost::StreamState> m_state;
};

} // namespace

std::expected<std::optional<AudioDevice>, AudioHostError> FakeAudioHost::default_input_device()
{
    std::lock_guard lock(m_mutex);
    if (!m_default)
        return std::optional<AudioDevice> {};
    for (const auto& endpoint : m_endpoints) {
        if (endpoint.device.id == *m_default)
            return std::optional<AudioDevice> { endpoint.device };
    }
    // A default id that matches no endpoint gives the same empty result as no default at all, not
    // an error.
    return std::optional<AudioDevice> {};
}

std::expected<std::vector<AudioDevice>, AudioHostError> FakeAudioHost::devices()
{
    std::lock_guard lock(m_mutex);
    if (m_devices_error)
        return std::unexpected(*m_devices_error);
    std::vector<AudioDevice> result;
    for (const auto& endpoint : m_endpoints)
        result.push_back(endpoint.device);
    return result;
}

std::expected<InputConfig, AudioHostError> FakeAudioHost::default_input_config(const AudioDevice& device)
{
    std::lock_guard lock(m_mutex);
    if (m_config_error)
        return std::unexpected(*m_config_error);
    // The first endpoint with the id wins if several share it.
    for (const auto& endpoint : m_endpoints) {
        if (endpoint.device.id == device.id)
            return endpoint.config;
    }
    return std::unexpected(AudioHostError { AudioHostErrorKind::DeviceNotAvailable, std::nullopt });
}

// The device is not checked against the endpoints, so a build for an unknown one succeeds unless
// fail_build() has set an error. A failed build leaves the previous state in place.
std::expected<std::unique_ptr<AudioInputStream>, AudioHostError>
FakeAudioHost::build_input_stream(const AudioDevice&, const InputConfig& config, CaptureDataCallback on_data,
                                  CaptureErrorCallback on_error)
{
    std::lock_guard lock(m_mutex);
    if (m_build_error)
        return std::unexpected(*m_build_error);
    std::optional<AudioHostError> play_error;
    // A play failure is stored in the stream's state, not in the host, so it has to be carried
    // over to outlast a rebuild. For example, fail_play() followed by two builds makes play() fail
    // on both streams.
    if (m_stream) {
        std::lock_guard stream_lock(m_stream->mutex);
        play_error = m_stream->play_error;
    }
    // Counters restart at zero and latency at Low. An older stream still in use keeps its own
    // state, but deliver() and raise_error() no longer reach it.
    m_stream = std::make_shared<StreamState>();
    m_stream->on_data = std::move(on_data);
    m_stream->on_error = std::move(on_error);
    m_stream->config = config;
    m_stream->play_error = play_error;
    return std::make_unique<FakeStream>(m_stream);
}

void FakeAudioHost::add_endpoint(Endpoint endpoint)
{
    std::lock_guard lock(m_mutex);
    m_endpoints.push_back(std::move(endpoint));
}

void FakeAudioHost::set_default_input(std::optional<std::string> id)
{
    std::lock_guard lock(m_mutex);
    m_default = std::move(id);
}

void FakeAudioHost::fail_devices(std::optional<AudioHostError> error)
{
    std::lock_guard lock(m_mutex);
    m_devices_error = std::move(error);
}

void FakeAudioHost::fail_config(std::optional<AudioHostError> error)
{
    std::lock_guard lock(m_mutex);
    m_config_error = std::move(error);
}

void FakeAudioHost::fail_build(std::optional<AudioHostError> error)
{
    std::lock_guard lock(m_mutex);
    m_build_error = std::move(error);
}

void FakeAudioHost::fail_play(std::optional<AudioHostError> error)
{
    std::lock_guard lock(m_mutex);
    // Before the first build there is no state to hold the error, so a placeholder is made, from
    // which build_input_stream() copies it.
    if (!m_stream)
        m_stream = std::make_shared<StreamState>();
    std::lock_guard stream_lock(m_stream->mutex);
    m_stream->play_error = std::move(error);
    // A state without callbacks is a placeholder or belongs to a destroyed stream, and must not
    // count as alive.
    if (!m_stream->on_data && !m_stream->on_error)
        m_stream->alive = false;
}

bool FakeAudioHost::deliver(std::span<const std::byte> bytes)
{
    std::shared_ptr<StreamState> stream;
    {
        // The shared pointer is copied under m_mutex, which is then released, so a callback that
        // lists devices does not lock it twice on the same thread. The copy also keeps the state
        // in existence if a new build replaces it meanwhile.
        std::lock_guard lock(m_mutex);
        stream = m_stream;
    }
    if (!stream)
        return false;
    // Held across the call, as a real server's thread lock is: a stream being
    // destroyed waits for a running callback to finish.
    std::lock_guard lock(stream->mutex);
    // Samples for a paused stream are dropped, not queued. The callback runs with the stream's
    // mutex held, so it must not call play(), pause() or set_latency() on its stream, nor stream
    // getters such as stream_alive().
    if (!stream->alive || !stream->playing || !stream->on_data)
        return false;
    stream->on_data(bytes);
    return true;
}

bool FakeAudioHost::deliver_f32(std::span<const float> samples)
{
    // Passes on the floats' bytes unconverted, whatever format the stream was built with.
    return deliver(std::as_bytes(samples));
}

bool FakeAudioHost::raise_error(const AudioHostError& error)
{
    std::shared_ptr<StreamState> stream;
    {
        std::lock_guard lock(m_mutex);
        stream = m_stream;
    }
    if (!stream)
        return false;
    std::lock_guard lock(stream->mutex);
    // Unlike deliver(), this does not ask for playing, so an error can reach a paused stream.
    if (!stream->alive || !stream->on_error)
        return false;
    stream->on_error(error);
    return true;
}

bool FakeAudioHost::stream_alive() const
{
    std::lock_guard lock(m_mutex);
    if (!m_stream)
        return false;
    std::lock_guard stream_lock(m_stream->mutex);
    // A stream built with an empty data callback also reports false.
    return m_stream->alive && m_stream->on_data;
}

bool FakeAudioHost::stream_playing() const
{
    std::lock_guard lock(m_mutex);
    if (!m_stream)
        return false;
    std::lock_guard stream_lock(m_stream->mutex);
    return m_stream->alive && m_stream->playing;
}

int FakeAudioHost::play_calls() const
{
    std::lock_guard lock(m_mutex);
    if (!m_stream)
        return 0;
    std::lock_guard stream_lock(m_stream->mutex);
    return m_stream->play_calls;
}

// Nothing only while no state exists. A placeholder from fail_play() reports Low, and a destroyed
// stream still reports its last setting.
std::optional<CaptureLatency> FakeAudioHost::stream_latency() const
{
    std::lock_guard lock(m_mutex);
    if (!m_stream)
        return std::nullopt;
    std::lock_guard stream_lock(m_stream->mutex);
    return m_stream->latency;
}

int FakeAudioHost::pause_calls() const
{
    std::lock_guard lock(m_mutex);
    if (!m_stream)
        return 0;
    std::lock_guard stream_lock(m_stream->mutex);
    return m_stream->pause_calls;
}

} // namespace tobrin::platform
