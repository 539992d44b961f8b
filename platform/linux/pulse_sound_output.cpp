/*
 * Plays a block of float samples through libpulse's blocking simple API. play() validates the
 * format, opens a stream for this one sound, hands over all the samples and returns without
 * draining. The sound then goes on only while the caller keeps the returned stream, whose
 * destructor ends it.
 */
#include "platform/sound_output.h"

#include <pulse/error.h>
#include <pulse/simple.h>

namespace tobrin::platform {

namespace {

class PulseStream final : public SoundStream {
public:
    // Takes ownership of the stream, which must not be null.
    explicit PulseStream(pa_simple* stream)
        : m_stream(stream)
    {
    }
    ~PulseStream() override
    {
        // Whatever has not played yet is dropped: the player decides how long to wait.
        int error = 0;
        pa_simple_flush(m_stream, &error);
        pa_simple_free(m_stream);
    }

private:
    pa_simple* m_stream;
};

PlatformError server_error(int error)
{
    // These codes mean the server could not be reached or stopped answering; other errors count as
    // failures of the request itself.
    bool unreachable = error == PA_ERR_CONNECTIONREFUSED || error == PA_ERR_CONNECTIONTERMINATED
                       || error == PA_ERR_TIMEOUT;
    return PlatformError(unreachable ? PlatformErrorKind::Unavailable : PlatformErrorKind::Failed, pa_strerror(error));
}

class PulseOutput final : public AudioOutput {
public:
    std::expected<std::unique_ptr<SoundStream>, PlatformError>
    play(std::span<const float> samples, std::uint32_t sample_rate, std::uint16_t channels) override
    {
        pa_sample_spec spec {};
        spec.format = PA_SAMPLE_FLOAT32LE;
        spec.rate = sample_rate;
        spec.channels = static_cast<std::uint8_t>(channels);
        if (!pa_sample_spec_valid(&spec))
            return std::unexpected(PlatformError(PlatformErrorKind::Failed, "unsupported sound format"));
        // A target buffer as long as the sound lets the whole of it be queued at once,
        // so writing never waits for playback.
        pa_buffer_attr buffer {};
        // The largest unsigned value, here and below, leaves the choice to the server.
        buffer.maxlength = static_cast<std::uint32_t>(-1);
        // Counted in bytes: one second of 48,000 Hz stereo floats gives 48,000 * 2 * 4 = 384,000.
        buffer.tlength = static_cast<std::uint32_t>(samples.size_bytes());
        buffer.prebuf = static_cast<std::uint32_t>(-1);
        buffer.minreq = static_cast<std::uint32_t>(-1);
        buffer.fragsize = static_cast<std::uint32_t>(-1);
        int error = 0;
        // With no samples the target length would be 0, so the default buffer attributes are used
        // instead.
        pa_simple* stream = pa_simple_new(nullptr, "Tobrin", PA_STREAM_PLAYBACK, nullptr, "feedback sound", &spec,
                                          nullptr, samples.empty() ? nullptr : &buffer, &error);
        if (!stream)
            return std::unexpected(server_error(error));
        // Owned before the write, so that a failed write also frees the stream.
        auto owned = std::make_unique<PulseStream>(stream);
        if (pa_simple_write(stream, samples.data(), samples.size_bytes(), &error) < 0)
            return std::unexpected(server_error(error));
        return owned;
    }
};

} // namespace

std::unique_ptr<AudioOutput> open_audio_output()
{
    return std::make_unique<PulseOutput>();
}

} // namespace tobrin::platform
