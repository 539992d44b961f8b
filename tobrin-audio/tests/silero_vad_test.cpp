/*
 * Runs the real Silero voice detector through onnxruntime, on a recorded speech, on silence and on
 * noise. The model is loaded once and shared, while each measurement builds its own detector,
 * because a detector carries state from frame to frame. Tests that need the model assert it first,
 * so a failed load ends them before a detector is built. The failure cases expect an error value
 * of kind VadModel for a wrong library or model file.
 */
#include "tobrin-audio/audio_file.h"
#include "tobrin-audio/dsp.h"
#include "tobrin-audio/silero_vad.h"

#include "tobrin-base/testing/temp_folder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace tobrin::audio {
namespace {

// The static keeps the first load's result for the whole test process, a failure included. Each
// later call then reports that failure again and returns null, without another attempt to load.
std::shared_ptr<const SileroModel> model()
{
    static auto loaded = load_silero_model(TOBRIN_SILERO_MODEL);
    EXPECT_TRUE(loaded.has_value()) << (loaded ? "" : loaded.error().message());
    return loaded ? *loaded : nullptr;
}

// Gives one probability per full frame, from a detector that has heard nothing before. A remainder
// shorter than a frame is dropped: 16000 samples in frames of 256 give 62 values, not 63.
std::vector<float> probabilities(std::span<const float> samples)
{
    auto detector = new_silero_detector(model());
    std::vector<float> result;
    for (std::size_t at = 0; at + kVadFrameSamples <= samples.size(); at += kVadFrameSamples)
        result.push_back(detector->speech_probability(samples.subspan(at).first<kVadFrameSamples>()));
    return result;
}

std::size_t count_at_least(const std::vector<float>& values, float limit)
{
    return static_cast<std::size_t>(std::count_if(values.begin(), values.end(), [&](float p) { return p >= limit; }));
}

// onnxruntime is opened by the first model load. One that is absent or is some other
// library is a VadModel error that says so (the dictation then goes on without voice
// activity), never a crash on a missing entry point.
TEST(SileroVad, AnOnnxruntimeThatCannotServeIsAModelError)
{
    struct Case {
        const char* library;
        const char* detail;
    } cases[] = {
        { "libonnxruntime-absent.so", "libonnxruntime-absent.so" },
        { "libz.so.1", "libz.so.1 has no OrtGetApiBase" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.library);
        auto opened = open_onnxruntime(c.library);
        ASSERT_FALSE(opened.has_value());
        EXPECT_EQ(opened.error().kind(), AudioErrorKind::VadModel);
        EXPECT_NE(opened.error().detail().find(c.detail), std::string::npos) << opened.error().detail();
    }
    // Opening the right library must still work after the two failures above, so a failed attempt
    // may not stick.
    auto real = open_onnxruntime(kOnnxruntimeLibrary);
    EXPECT_TRUE(real.has_value()) << real.error().message();
}

TEST(SileroVad, HearsSpeechAndNotSilenceOrNoise)
{
    ASSERT_TRUE(model());
    auto speech = load_audio_file(TOBRIN_JFK_WAV, kMaxTranscribedFileLength);
    ASSERT_TRUE(speech.has_value());
    auto speech_p = probabilities(speech->samples);
    // JFK speaks for most of the 11 s: well over a third of the frames are speech.
    EXPECT_GT(count_at_least(speech_p, 0.5f), speech_p.size() / 3);

    std::vector<float> silence(3 * 16000, 0.0f);
    EXPECT_EQ(count_at_least(probabilities(silence), 0.5f), 0u);

    std::mt19937 random(7);
    std::normal_distribution<float> noise(0.0f, 0.05f);
    std::vector<float> hiss(3 * 16000);
    for (auto& x : hiss)
        x = noise(random);
    EXPECT_LT(count_at_least(probabilities(hiss), 0.5f), 10u);
}

TEST(SileroVad, FreshDetectorsAreIndependentAndRepeatable)
{
    ASSERT_TRUE(model());
    auto speech = load_audio_file(TOBRIN_JFK_WAV, kMaxTranscribedFileLength);
    ASSERT_TRUE(speech.has_value());
    std::span<const float> first_second(speech->samples.data(), 16000);
    // The two runs share the model but not a detector. Exact equality would break if the first run
    // left any state behind in the shared part.
    EXPECT_EQ(probabilities(first_second), probabilities(first_second));
}

using tobrin::testing::TempFolder;
using tobrin::testing::write_text;

TEST(SileroVad, RefusesAFileThatIsNotTheModel)
{
    TempFolder folder;
    auto path = folder.path() / "silero_vad.onnx";
    write_text(path, "not a model");
    for (const auto& file : { path, folder.path() / "missing.onnx" }) {
        SCOPED_TRACE(file.filename().string());
        auto loaded = load_silero_model(file);
        ASSERT_FALSE(loaded.has_value());
        EXPECT_EQ(loaded.error().kind(), AudioErrorKind::VadModel);
    }
}

TEST(SileroVad, TrimKeepsTheSpeechOfARealRecording)
{
    ASSERT_TRUE(model());
    auto speech = load_audio_file(TOBRIN_JFK_WAV, kMaxTranscribedFileLength);
    ASSERT_TRUE(speech.has_value());
    // Two seconds of silence on each side of the speech.
    std::vector<float> padded(2 * 16000, 0.0f);
    padded.insert(padded.end(), speech->samples.begin(), speech->samples.end());
    padded.insert(padded.end(), 2 * 16000, 0.0f);
    auto trimmed = trim_to_speech(padded, silero_vad_factory(model()));
    // Of the four seconds of added silence more than three must go. The margins kept around
    // speech, 4000 samples before and 5600 after, fit in the second that may remain. The next
    // check guards the other side: at least 80% of the recording's length survives.
    EXPECT_LT(trimmed.size(), padded.size() - 3 * 16000);
    EXPECT_GT(trimmed.size(), speech->samples.size() * 8 / 10);
}

} // namespace
} // namespace tobrin::audio
