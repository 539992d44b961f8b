/*
 * Reads the speech sample on the first call and returns the same vector from then on.
 */
#include "tobrin-engine/tests/engine_test_speech.h"

#include "tobrin-base/testing/wav_file.h"

namespace tobrin::engine::testing {

const std::vector<float>& speech_sample()
{
    static const std::vector<float> samples = tobrin::testing::read_pcm16_mono_16k(TOBRIN_SPEECH_SAMPLE);
    return samples;
}

} // namespace tobrin::engine::testing
