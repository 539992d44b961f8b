/*
 * Checks the keyboard diagnostic's status answer, which brings together the hook's counters, the
 * shortcut settings and the recording state, and that stopping a diagnostic that is not running
 * does nothing. The status is compared as text, so the order of the keys counts.
 */
#include "command_fixture.h"

#include "tobrin-base/testing/log_capture.h"
#include "tobrin-hotkeys/hook.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace tobrin::app;
using tobrin::testing::CommandFixture;
using tobrin::testing::ScopedVariable;

TEST(GetKeyDiagnosticStatus, ReportsTheHookTheListenersAndTheShortcutSettings)
{
    struct Case {
        std::optional<std::string> no_hotkeys;
        bool disabled;
    };
    // The hook's counters belong to the whole process. With a hook installed, a key pressed
    // between the test's reading and the command's would make the two differ.
    if (tobrin::hotkeys::hook_stats().installed)
        GTEST_SKIP() << "the keyboard hook of this process counts keys meanwhile";
    // Only the value "1" turns the hotkeys off; "true" leaves them on, just as an unset variable
    // does.
    for (const auto& c : { Case { "1", true }, Case { "true", false }, Case { std::nullopt, false } }) {
        SCOPED_TRACE(c.no_hotkeys.value_or("unset"));
        // Set before the fixture is built and held until the end of the round, so the whole case
        // runs under it.
        ScopedVariable env("TOBRIN_NO_HOTKEYS", c.no_hotkeys);
        auto settings = tobrin::store::default_settings();
        settings.shortcut.trigger = tobrin::store::Trigger::modifier("RightAlt");
        settings.shortcut.hold_delay_ms = 450;
        settings.shortcut.activation = tobrin::store::ActivationMode::Toggle;
        CommandFixture fixture(settings);
        fixture.test.core->replace_recording_status({ RecordingState::Transcribing, std::nullopt, std::nullopt });

        auto hook = tobrin::hotkeys::hook_stats();
        nlohmann::ordered_json expected;
        expected["running"] = false;
        expected["hookInstalled"] = hook.installed;
        expected["keysSeen"] = hook.keys_seen;
        expected["hotkeysDisabled"] = c.disabled;
        expected["permission"] = true;
        expected["shortcuts"] = nlohmann::ordered_json::array();
        expected["trigger"] = { { "kind", "modifier" }, { "key", "RightAlt" } };
        expected["holdDelayMs"] = 450;
        expected["activationMode"] = "toggle";
        expected["recording"] = "transcribing";
        EXPECT_EQ(fixture.call("get_key_diagnostic_status"), expected.dump());
    }
}

// Stopping twice, or without a start, is therefore harmless for the page: the answer is the usual
// null, and the log does not claim that something stopped.
TEST(StopKeyDiagnostic, WithoutARunningDiagnosticAnswersNullAndLogsNothing)
{
    CommandFixture fixture;
    tobrin::testing::LogCapture logs;
    EXPECT_EQ(fixture.call("stop_key_diagnostic"), "null");
    EXPECT_FALSE(logs.contains("keyboard diagnostic stopped"));
    EXPECT_FALSE(fixture.test.core->key_diagnostic().running());
}
