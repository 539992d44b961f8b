// The voice-activity model: loaded by start-up's own thread before any recording asks
// for a detector, and detectors that still work when the load or the thread failed.

#include "app/program/voice_activity.h"

#include "tobrin-base/testing/log_capture.h"
#include "tobrin-base/testing/temp_folder.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <optional>

namespace tobrin::app {
namespace {

using tobrin::testing::LogCapture;

// The threads start-up would start, run only when the test says.
struct HeldThreads {
    std::vector<std::pair<std::string, std::function<void()>>> started;
    bool refuse { false };

    StartVoiceActivityThread starter()
    {
        return [this](std::string name, std::function<void()> body) -> std::expected<void, ProgramError> {
            if (refuse)
                return std::unexpected(ProgramError(ProgramErrorKind::Thread, "no more threads"));
            started.emplace_back(std::move(name), std::move(body));
            return {};
        };
    }
};

float probability_of_silence(audio::VoiceActivityDetector& detector)
{
    std::array<float, audio::kVadFrameSamples> frame {};
    return detector.speech_probability(frame);
}

TEST(VoiceActivityModel, StartUpsThreadLoadsTheModelBeforeAnyDetectorIsAskedFor)
{
    auto model = std::make_shared<VoiceActivityModel>(TOBRIN_SILERO_MODEL);
    HeldThreads threads;
    load_voice_activity_in_background(model, threads.starter());
    ASSERT_EQ(threads.started.size(), 1u);
    EXPECT_EQ(threads.started.front().first, "tobrin-vad-load");
    EXPECT_FALSE(model->load_ended()) << "loaded on the caller's thread";

    threads.started.front().second();
    EXPECT_TRUE(model->load_ended());
    auto detector = voice_activity_factory(model)();
    ASSERT_NE(detector, nullptr);
    float silence = probability_of_silence(*detector);
    EXPECT_FALSE(std::isnan(silence)) << "the stand-in for a missing model answered";
    EXPECT_LT(silence, 0.5f);
}

TEST(VoiceActivityModel, WithoutAThreadOrAModelTheDetectorsStillAnswer)
{
    struct Case {
        const char* name;
        std::filesystem::path file;
        bool model_loads;
    };
    tobrin::testing::TempFolder folder;
    const Case cases[] = {
        { "no thread: the first detector loads it", TOBRIN_SILERO_MODEL, true },
        { "no thread and no model: every frame could not tell", folder.path() / "missing.onnx", false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto model = std::make_shared<VoiceActivityModel>(c.file);
        HeldThreads threads;
        threads.refuse = true;
        LogCapture log;
        load_voice_activity_in_background(model, threads.starter());
        EXPECT_TRUE(
            log.contains("no thread for the voice-activity model (no more threads); it loads at the first stop"));
        EXPECT_FALSE(model->load_ended());

        auto factory = voice_activity_factory(model);
        for (int asked = 0; asked < 2; ++asked) {
            auto detector = factory();
            ASSERT_NE(detector, nullptr);
            EXPECT_EQ(std::isnan(probability_of_silence(*detector)), !c.model_loads);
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
