/*
 * Runs real listeners, a shortcut capture and the key diagnostic against an X display. xdotool
 * presses the keys, the keyboard hook sees them, and the outcome arrives through the fake host's
 * channel, the diagnostic's callback or a listener snapshot. Keys are handled asynchronously, so
 * the tests wait on those outputs with deadlines and do not take a finished xdotool call to mean
 * that its keys were processed. Without DISPLAY each test skips itself.
 */
#include "app/shortcuts/key_diagnostic.h"
#include "app/shortcuts/shortcut_listeners.h"
#include "app/shortcuts/tests/fake_shortcut_host.h"
#include "tobrin-base/testing/log_capture.h"
#include "tobrin-hotkeys/capture.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdlib>

using namespace tobrin::app;
using tobrin::store::Trigger;
using namespace std::chrono_literals;

namespace {

bool have_display()
{
    return std::getenv("DISPLAY") != nullptr;
}

void xdotool(const std::string& arguments)
{
    std::string command = "xdotool " + arguments;
    // A failed ASSERT returns from this helper only: the test is marked as failed but carries on,
    // so later waits may run to their deadlines.
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// Waits for the next recorded call that starts with `prefix`, skipping others.
std::optional<std::string> next_call(tobrin::testing::FakeShortcutHost& host, std::string_view prefix,
                                     std::chrono::milliseconds wait = 10s)
{
    // One deadline covers the whole search, so skipped calls do not prolong the wait.
    auto deadline = std::chrono::steady_clock::now() + wait;
    while (auto call = host.calls.receive_until(deadline))
        if (call->starts_with(prefix))
            return call;
    return std::nullopt;
}

} // namespace

TEST(Shortcuts, RegisteredShortcutsDriveTheDictation)
{
    if (!have_display())
        GTEST_SKIP() << "needs an X display";
    tobrin::testing::LogCapture capture;
    tobrin::base::set_max_log_level(tobrin::base::LogLevel::Info);
    auto host = std::make_shared<tobrin::testing::FakeShortcutHost>();
    host->settings.shortcut.trigger = Trigger::combo({ "Ctrl", "Alt" }, "K");
    tobrin::store::Profile profile;
    profile.trigger = Trigger::combo({ "Ctrl", "Alt" }, "L");
    host->settings.profiles.push_back(profile);
    host->settings.paste_last_shortcut = Trigger::combo({ "Cmd" }, "V"); // refused: the logo key

    ShortcutListeners listeners;
    apply_shortcuts(listeners, host);
    EXPECT_TRUE(capture.contains("global shortcut listening (Dictate(0))"));
    EXPECT_TRUE(capture.contains("global shortcut listening (Dictate(1))"));
    EXPECT_TRUE(capture.contains(
        "global shortcut unavailable: invalid hotkey config: Cmd cannot be used in a shortcut on this platform"));
    // Two, not three: the refused paste-last binding leaves no handle and does not keep the others
    // from registering.
    ASSERT_EQ(listeners.snapshot().size(), 2u);

    xdotool("keydown ctrl+alt+l");
    EXPECT_EQ(next_call(*host, "command"), "command Start(1)");
    auto states = listeners.snapshot();
    // Snapshots follow the order of the bindings, so index 1 is the first profile, whose label is
    // "2".
    EXPECT_EQ(states[1].label, "2");
    // Only L goes up here: releasing the key must end the dictation even while Ctrl and Alt are
    // still held.
    xdotool("keyup l");
    EXPECT_EQ(next_call(*host, "command"), "command Stop");
    xdotool("keyup ctrl+alt");

    // Registering again replaces the listeners: one Start per press, not two.
    // The keys stay down until the listener has seen them, so what is checked here does
    // not depend on how far a loaded machine lets the listener lag behind the keyboard.
    apply_shortcuts(listeners, host);
    xdotool("keydown ctrl+alt+k");
    EXPECT_EQ(next_call(*host, "command"), "command Start(0)");
    xdotool("keyup k");
    EXPECT_EQ(next_call(*host, "command"), "command Stop");
    xdotool("keyup ctrl+alt");
    // A listener left over from the first registration would show either as a second Start(0)
    // where Stop was expected, or as an extra call within this wait.
    EXPECT_EQ(host->calls.receive_for(200ms), std::nullopt);
}

TEST(Shortcuts, ACaptureSilencesEveryListener)
{
    if (!have_display())
        GTEST_SKIP() << "needs an X display";
    tobrin::testing::LogCapture quiet;
    auto host = std::make_shared<tobrin::testing::FakeShortcutHost>();
    host->settings.shortcut.trigger = Trigger::combo({ "Ctrl", "Alt" }, "M");
    ShortcutListeners listeners;
    apply_shortcuts(listeners, host);

    auto capture_channel = std::make_shared<tobrin::hotkeys::ListenerChannel>();
    tobrin::hotkeys::begin_shortcut_capture(capture_channel);
    xdotool("key ctrl+alt+m");
    // The listener saw the keys (its status changes) but reported nothing.
    xdotool("key F20");
    auto deadline = std::chrono::steady_clock::now() + 10s;
    // A snapshot offers nothing to wait on, so the state is polled. The capture must not end
    // before the listener has been seen paused, or the silence checked below would prove nothing
    // about it.
    while (listeners.snapshot()[0].state != tobrin::hotkeys::kPausedStatus
           && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    // The loop also ends when its deadline passes, so the state is checked once more.
    EXPECT_EQ(listeners.snapshot()[0].state, tobrin::hotkeys::kPausedStatus);
    tobrin::hotkeys::cancel_shortcut_capture();
    EXPECT_TRUE(std::holds_alternative<tobrin::hotkeys::ShutdownListener>(*capture_channel->receive_for(1s)));
    tobrin::hotkeys::end_shortcut_capture(capture_channel);
    // The combination pressed during the capture must not be replayed afterwards. The press that
    // follows then shows that the same listener works again without a new registration.
    EXPECT_EQ(next_call(*host, "command", 300ms), std::nullopt);

    xdotool("key ctrl+alt+m");
    EXPECT_EQ(next_call(*host, "command"), "command Start(0)");
}

TEST(KeyDiagnostic, ShowsEveryKeyWhileItRuns)
{
    if (!have_display())
        GTEST_SKIP() << "needs an X display";
    tobrin::testing::LogCapture capture;
    tobrin::base::set_max_log_level(tobrin::base::LogLevel::Info);
    // Declared before the diagnostic so that it is destroyed after it: the callback refers to this
    // channel.
    tobrin::base::Channel<std::string> shown;
    KeyDiagnostic diagnostic;
    ASSERT_TRUE(diagnostic.start([&](const KeyDiagnosticEvent& e) { shown.send(key_diagnostic_json(e)); }).has_value());
    EXPECT_TRUE(diagnostic.running());

    xdotool("keydown Shift_L keyup Shift_L key KP_5 key F7");
    // Everything up to the release of F7; xdotool adds modifier releases of its own.
    std::vector<nlohmann::json> events;
    // The empty check has to come first, as back() needs an element.
    while (events.empty() || !(events.back()["key"] == "F7" && events.back()["down"] == false)) {
        auto json = shown.receive_for(10s);
        ASSERT_TRUE(json.has_value());
        events.push_back(nlohmann::json::parse(*json));
    }
    auto find = [&](std::string_view key, bool down) -> nlohmann::json {
        for (const auto& e : events)
            if (e["key"] == key && e["down"] == down)
                return e;
        // The null value returned after a miss would still pass the is_null checks on "side"
        // below, so this failure is what makes a missing event count.
        ADD_FAILURE() << "no event for " << key;
        return {};
    };
    EXPECT_EQ(events[0]["key"], "LeftShift");
    EXPECT_EQ(events[0]["side"], "left");
    EXPECT_EQ(events[0]["down"], true);
    EXPECT_EQ(events[0]["injected"], false);
    EXPECT_TRUE(find("Other(101)", true)["side"].is_null()); // keypad 5
    EXPECT_TRUE(find("F7", true)["side"].is_null());

    diagnostic.stop();
    // A second stop must have no effect; the count below would otherwise find two "stopped" lines.
    diagnostic.stop();
    EXPECT_FALSE(diagnostic.running());
    int stopped_lines = 0;
    for (const auto& record : capture.records())
        stopped_lines += record.message == "keyboard diagnostic stopped";
    EXPECT_EQ(stopped_lines, 1);
}
