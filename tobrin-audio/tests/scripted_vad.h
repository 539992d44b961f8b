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
    explicit ScriptedVad(std::shared_ptr<const std::vector<float>> script)
        : m_script(std::move(script))
    {
    }

    float speech_probability(std::span<const float, kVadFrameSamples> frame) override
    {
        last_frame.assign(frame.begin(), frame.end());
        std::size_t index = m_frame++;
        return index < m_script->size() ? (*m_script)[index] : 0.0f;
    }

    std::vector<float> last_frame;

private:
    std::shared_ptr<const std::vector<float>> m_script;
    std::size_t m_frame { 0 };
};

struct ScriptedVadFactory {
    std::shared_ptr<std::vector<float>> script = std::make_shared<std::vector<float>>();
    std::shared_ptr<std::atomic<int>> created = std::make_shared<std::atomic<int>>(0);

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
        return [script = script, created = created] {
            ++*created;
            return std::make_unique<ScriptedVad>(script);
        };
    }
};

} // namespace tobrin::audio::testing
