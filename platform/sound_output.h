#pragma once

#include "platform/platform_error.h"
#include <cstdint>
#include <expected>
#include <memory>
#include <span>

#include <string>

namespace tobrin::platform {

// One playback stream on the default output; the sound stops when it is released.
class SoundStream {
public:
    virtual ~SoundStream() = default;
};

class AudioOutput {
public:
    virtual ~AudioOutput() = default;
    // Opens a stream in the sound's own format and queues all of it. Unavailable when
    // no sound server answers; Failed, with the server's reason, when it refuses.
    virtual std::expected<std::unique_ptr<SoundStream>, PlatformError>
    play(std::span<const float> interleaved, std::uint32_t sample_rate, std::uint16_t channels) = 0;
};

std::unique_ptr<AudioOutput> open_audio_output();

} // namespace tobrin::platform
