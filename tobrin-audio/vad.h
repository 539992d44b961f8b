#pragma once

// The voice-activity detector the trim and the splitter ask about each 16 ms of
// 16 kHz audio. A detector keeps state from frame to frame, so every pass over a
// piece of audio starts with a fresh one from a VadFactory.

#include <cstddef>
#include <functional>
#include <memory>
#include <span>

namespace tobrin::audio {

inline constexpr std::size_t kVadFrameSamples = 256;

class VoiceActivityDetector {
public:
    virtual ~VoiceActivityDetector() = default;
    // A speech probability in 0..1 for the next frame; the frames fed so far are
    // the context. NaN means the detector could not tell.
    virtual float speech_probability(std::span<const float, kVadFrameSamples> frame) = 0;
};

using VadFactory = std::function<std::unique_ptr<VoiceActivityDetector>()>;

} // namespace tobrin::audio
