// The voice-activity model: left unloaded until a recording asks for a detector, and
// detectors that still answer when the model cannot be loaded.

#include "app/program/voice_activity.h"

#include "tobrin-base/testing/log_capture.h"
#include "tobrin-base/testing/temp_folder.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>

namespace tobrin::app {
namespace {

using tobrin::testing::LogCapture;

float probability_of_silence(audio::VoiceActivityDetector& detector)
{
    std::array<float, audio::kVadFrameSamples> frame {};
    return detector.speech_probability(frame);
}

// A program waiting hidden holds the model and the factory start-up made, and must not
// carry onnxruntime's memory until the first recording; a missing model gives detectors
// that cannot tell, logged once.
TEST(VoiceActivityModel, LoadsAtTheFirstDetectorAndAnswersWithoutAModel)
{
    struct Case {
        const char* name;
        std::filesystem::path file;
        bool model_loads;
    };
    tobrin::testing::TempFolder folder;
    const Case cases[] = {
        { "the model", TOBRIN_SILERO_MODEL, true },
        { "no model: every frame could not tell", folder.path() / "missing.onnx", false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        auto model = std::make_shared<VoiceActivityModel>(c.file);
        auto factory = voice_activity_factory(model);
        EXPECT_FALSE(model->load_ended()) << "loaded before any detector was asked for";

        for (int asked = 0; asked < 2; ++asked) {
            auto detector = factory();
            ASSERT_NE(detector, nullptr);
            float silence = probability_of_silence(*detector);
            EXPECT_EQ(std::isnan(silence), !c.model_loads);
            if (c.model_loads) {
                EXPECT_LT(silence, 0.5f);
            }
        }
        EXPECT_TRUE(model->load_ended());
        std::size_t errors = 0;
        for (const auto& record : log.records())
            errors += record.message.starts_with("voice-activity model ");
        EXPECT_EQ(errors, c.model_loads ? 0u : 1u) << "a failed load is logged once, not per detector";
    }
}

} // namespace
} // namespace tobrin::app
