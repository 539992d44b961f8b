#pragma once

// A detector that answers from a script: probability per frame index, 0 past its end.
// It also records what it was fed, so tests can check the frames' contents.

#include "tobrin-audio/vad.h"

#include <atomic>
#include <memory>
#include <vector>

namespace tobrin::audio::testing {

class ScriptedVad final : public VoiceActivityDetector {
public:
    ScriptedVad(std::shared_ptr<const std::vector<float>> script, std::shared_ptr<std::atomic<std::size_t>> fed)
        : m_script(std::move(script))
        , m_fed(std::move(fed))
    {
    }

    float speech_probability(std::span<const float, kVadFrameSamples> frame) override
    {
        last_frame.assign(frame.begin(), frame.end());
        std::size_t index = m_frame++;
        ++*m_fed;
        return index < m_script->size() ? (*m_script)[index] : 0.0f;
    }

    std::vector<float> last_frame;

private:
    std::shared_ptr<const std::vector<float>> m_script;
    std::shared_ptr<std::atomic<std::size_t>> m_fed;
    std::size_t m_frame { 0 };
};

struct ScriptedVadFactory {
    std::shared_ptr<std::vector<float>> script = std::make_shared<std::vector<float>>();
    std::shared_ptr<std::atomic<int>> created = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<std::atomic<std::size_t>> fed = std::make_shared<std::atomic<std::size_t>>(0);

    // Speech (probability 1) from frame `first` to frame `last`, both included.
    void speech(std::size_t first, std::size_t last, float probability = 1.0f)
    {
        if (script->size() <= last)
            script->resize(last + 1, 0.0f);
        for (std::size_t f = first; f <= last; ++f)
            (*script)[f] = probability;
    }

    VadFactory factory() const
    {
        return [script = script, created = created, fed = fed] {
            ++*created;
            return std::make_unique<ScriptedVad>(script, fed);
        };
    }
};

} // namespace tobrin::audio::testing
