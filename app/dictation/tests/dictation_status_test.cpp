// The recording status and the one way a dictation fails: the error state and its
// reset (the program's only one), which ends only the error it belongs to.

#include "app/dictation/dictation_status.h"

#include "app/core/core.h"
#include "app/dictation/tests/dictation_fixture.h"

#include "tobrin-base/testing/log_capture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>

namespace tobrin::app {
namespace {

using tobrin::testing::DictationFixture;
using tobrin::testing::LogCapture;
using tobrin::testing::TestCore;
using StatusState = RecordingState;
using namespace std::chrono_literals;

class DictationStatusTest : public DictationFixture {
public:
    void fail(std::string code) { report_dictation_error(test.core, Notice::warning(std::move(code))); }
};

TEST_F(DictationStatusTest, EveryChangeIsToldToThePageAndTheTray)
{
    set_recording_status(*test.core, StatusState::Locked, 42);
    set_recording_status(*test.core, StatusState::Locked, 42); // told again, though nothing changed
    EXPECT_EQ(events_named("recording-state"),
              (std::vector<std::string> { R"({"state":"locked","startedAt":42,"error":null})",
                                          R"({"state":"locked","startedAt":42,"error":null})" }));
    EXPECT_EQ(test.shell->take_all(), (std::vector<std::string> { "refresh_tray", "refresh_tray" }));
}

TEST_F(DictationStatusTest, AFailureIsShownAndResetToIdle)
{
    fail("too_short");
    auto events = test.events->take_all();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].event, "notice");
    EXPECT_EQ(events[0].payload, R"({"kind":"warning","code":"too_short"})");
    EXPECT_EQ(events[1].payload, R"({"state":"error","startedAt":null,"error":"too_short"})");
    EXPECT_EQ(sounds_played(), std::vector<audio::SoundKind> { audio::SoundKind::Error });
    EXPECT_EQ(test.shell->take_all(), (std::vector<std::string> { "refresh_tray", "show_overlay" }));

    test.shell->advance(kErrorResetDelay - 1ms);
    EXPECT_EQ(state(), StatusState::Error) << "reset before its time";
    EXPECT_TRUE(test.events->take_all().empty());
    test.shell->advance(1ms);
    EXPECT_EQ(events_named("recording-state"),
              std::vector<std::string> { R"({"state":"idle","startedAt":null,"error":null})" });
    EXPECT_EQ(test.shell->take_all(), (std::vector<std::string> { "refresh_tray", "schedule_overlay_hide 0" }));
}

TEST_F(DictationStatusTest, TwoQuickFailuresBeforeAnyStartEachKeepTheirErrorForItsFullTime)
{
    fail("no_model");
    test.shell->advance(1s);
    fail("mic_permission");                     // same generation: no dictation started in between
    test.shell->advance(kErrorResetDelay - 1s); // the first failure's time is up
    EXPECT_EQ(test.core->recording_status().error, std::optional<std::string>("mic_permission"))
        << "the first failure's reset ended the second one's error early";
    test.shell->advance(1s - 1ms);
    EXPECT_EQ(state(), StatusState::Error);
    test.shell->advance(1ms);
    EXPECT_EQ(state(), StatusState::Idle);
}

TEST_F(DictationStatusTest, AResetNeverEndsADictationThatStartedAfterItsFailure)
{
    fail("silent");
    send(StartDictation { 0 });
    ASSERT_EQ(state(), StatusState::Listening);
    test.shell->advance(kErrorResetDelay);
    EXPECT_EQ(state(), StatusState::Listening);

    // A start that has raised the generation but not yet shown listening: the reset
    // leaves the error for the start to replace.
    send(CancelDictation {});
    fail("silent");
    auto status = test.core->recording_status();
    test.core->dictation_generation().raise();
    EXPECT_FALSE(clear_error_state(*test.core, generation() - 1, status.error_sequence));
    EXPECT_EQ(state(), StatusState::Error) << "left for the start to replace";
}

TEST_F(DictationStatusTest, WhenTheMainLoopHasEndedTheErrorEndsAtOnce)
{
    test.shell->end_loop();
    LogCapture log;
    fail("cloud_quota");
    EXPECT_EQ(state(), StatusState::Idle);
    EXPECT_TRUE(log.contains("no main loop for the error reset; back to idle now"));
    auto states = events_named("recording-state");
    ASSERT_EQ(states.size(), 2u); // the error was shown, then idle
    EXPECT_EQ(nlohmann::json::parse(states.front()).at("error"), "cloud_quota");
}

TEST(ErrorReset, LeavesWhateverCameAfterItsErrorAlone)
{
    struct Case {
        const char* name;
        // What happens between the failure and its reset's time.
        void (*meanwhile)(const std::shared_ptr<Core>&);
    };
    const Case cases[] = {
        { "a new dictation",
          [](const std::shared_ptr<Core>& core) {
              core->dictation_generation().raise();
              set_recording_status(*core, StatusState::Listening, 1);
          } },
        { "a cancel", [](const std::shared_ptr<Core>& core) { core->dictation_generation().raise(); } },
        // The same generation, a later failure: its own reset returns it to idle.
        { "a newer error",
          [](const std::shared_ptr<Core>& core) { report_dictation_error(core, Notice::warning("too_short")); } },
        { "already idle", [](const std::shared_ptr<Core>& core) { set_recording_status(*core, StatusState::Idle); } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestCore test;
        report_dictation_error(test.core, Notice::warning("no_speech"));
        test.shell->advance(1ms);
        c.meanwhile(test.core);
        auto status = test.core->recording_status();
        test.events->take_all();
        test.shell->take_all();
        test.shell->advance(kErrorResetDelay - 1ms); // this failure's reset only
        EXPECT_EQ(test.core->recording_status(), status);
        EXPECT_TRUE(test.events->take_all().empty());
        EXPECT_TRUE(test.shell->take_all().empty());
    }
}

} // namespace
} // namespace tobrin::app
