#pragma once

// A speech back end that bounds how many tokens each Whisper decode may give, and
// passes everything else to the real one. Random or zero test weights never end a
// segment, so every decode would run to whisper.cpp's own token limit: slow tests,
// and benchmark figures that no speech gives.

#include "app/speech/speech_service.h"
#include "app/speech/tests/forwarding_speech_service.h"

#include <functional>
#include <memory>

namespace tobrin::testing {

class BoundedDecode final : public ForwardingSpeechService {
public:
    // The most tokens for one call, given its audio.
    using Bound = std::function<int(std::span<const float> samples)>;

    BoundedDecode(std::shared_ptr<app::SpeechService> inner, Bound bound)
        : ForwardingSpeechService(std::move(inner))
        , m_bound(std::move(bound))
    {
    }

    std::expected<engine::Transcript, app::SpeechError> transcribe(std::string_view id, std::span<const float> samples,
                                                                   const app::TranscribeOptions& options) override
    {
        auto bounded = options;
        bounded.max_tokens = m_bound(samples);
        return m_inner->transcribe(id, samples, bounded);
    }

private:
    Bound m_bound;
};

} // namespace tobrin::testing
