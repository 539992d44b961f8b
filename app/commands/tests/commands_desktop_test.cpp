// The commands that need the real keyboard hook, on the test desktop: keys typed with
// xdotool reach the hook as the user's would.

#include "command_fixture.h"

#include "tobrin-base/testing/log_capture.h"
#include "tobrin-hotkeys/capture.h"
#include "tobrin-hotkeys/hook.h"

#include <gtest/gtest.h>

#include <thread>

using namespace tobrin::app;
using tobrin::store::Trigger;
using tobrin::testing::CommandFixture;
using namespace std::chrono_literals;

namespace {

// Only asks whether DISPLAY is set. A value that leads to no running X server still counts, so the
// test then runs instead of being skipped.
bool have_display()
{
    return std::getenv("DISPLAY") != nullptr;
}

// Waits until xdotool has exited, since std::system does. ASSERT_EQ needs a function that returns
// void and leaves only this helper, so after a failure the calling test still goes on to its next
// line.
void xdotool(const std::string& arguments)
{
    std::string command = "xdotool " + arguments;
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// The real hook for the capture, in place of the unit tests' stand-in; `subscribed`
// hears of each capture once it listens.
std::unique_ptr<CommandFixture>
fixture_on_the_hook(tobrin::store::Settings settings = tobrin::store::default_settings())
{
    auto fixture = std::make_unique<CommandFixture>(std::move(settings));
    // Replaces the function the fixture installed. The lambda holds a pointer to the fixture's
    // `subscribed` member, which stays valid when the fixture is returned because the object lives
    // on the heap and only the unique_ptr moves.
    fixture->services->subscribe_keys =
        [subscribed = &fixture->subscribed](std::shared_ptr<tobrin::hotkeys::ListenerChannel> keys) {
            // Registration comes before the message: a test that has heard from `subscribed` may
            // type at once, and keys typed before the sender is registered would not reach the
            // capture.
            auto registered = tobrin::hotkeys::register_key_sender(keys);
            subscribed->send(keys);
            return registered;
        };
    return fixture;
}

// The payloads of "key-diagnostic" up to the first that holds `part`.
std::vector<nlohmann::json> diagnostics_until(CommandFixture& fixture, std::string_view part)
{
    std::vector<nlohmann::json> seen;
    // One deadline for the whole loop, not ten seconds for each event. If it passes first, the
    // events so far are returned, so the last one need not hold `part`.
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (auto event = fixture.test.events->sent.receive_until(deadline)) {
        if (event->event != "key-diagnostic")
            continue;
        seen.push_back(nlohmann::json::parse(event->payload));
        // Searches the payload's raw text, so `part` has to match the order of its fields and its
        // spacing, not just their values.
        if (event->payload.find(part) != std::string::npos)
            break;
    }
    return seen;
}

int count_lines(const tobrin::testing::LogCapture& logs, std::string_view message)
{
    // Counts records whose whole message equals `message`; each comparison adds 0 or 1.
    int count = 0;
    for (const auto& record : logs.records())
        count += record.message == message;
    return count;
}

} // namespace

TEST(KeyDiagnosticCommands, ReportEveryKeyFromStartToStop)
{
    if (!have_display())
        GTEST_SKIP() << "needs an X display";
    tobrin::testing::LogCapture logs;
    tobrin::base::set_max_log_level(tobrin::base::LogLevel::Info);
    auto fixture = fixture_on_the_hook();

    EXPECT_EQ(fixture->call("start_key_diagnostic"), "null");
    EXPECT_EQ(fixture->call("start_key_diagnostic"), "null"); // still the one diagnostic
    xdotool("key F7");
    // xdotool presses F7 and then releases it. Waiting for the release leaves the press before it
    // in `seen`, ready to be counted below.
    auto seen = diagnostics_until(*fixture, R"("key":"F7","side":null,"down":false)");
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back()["kind"], "key");
    EXPECT_EQ(seen.back()["injected"], false);
    int f7_downs = 0;
    for (const auto& event : seen)
        f7_downs += event["key"] == "F7" && event["down"] == true;
    EXPECT_EQ(f7_downs, 1) << "two diagnostics report each key";

    auto status = fixture->value("get_key_diagnostic_status");
    EXPECT_EQ(status["running"], true);
    EXPECT_EQ(status["hookInstalled"], true);
    // One press and one release make two. It is a lower bound because other keys on the desktop
    // may be counted too.
    EXPECT_GE(status["keysSeen"].get<std::uint64_t>(), 2u);

    EXPECT_EQ(fixture->call("stop_key_diagnostic"), "null");
    EXPECT_EQ(fixture->call("stop_key_diagnostic"), "null");
    EXPECT_EQ(fixture->value("get_key_diagnostic_status")["running"], false);
    EXPECT_EQ(count_lines(logs, "keyboard diagnostic started"), 1);
    EXPECT_EQ(count_lines(logs, "keyboard diagnostic stopped"), 1);
}

TEST(KeyDiagnosticCommands, TheStatusListsEveryRegisteredShortcut)
{
    if (!have_display())
        GTEST_SKIP() << "needs an X display";
    tobrin::testing::ScopedVariable hotkeys_on("TOBRIN_NO_HOTKEYS", std::nullopt);
    auto settings = tobrin::store::default_settings();
    settings.shortcut.trigger = Trigger::combo({ "Ctrl", "Alt" }, "F9");
    for (std::string key : { "F10", "F11" }) {
        tobrin::store::Profile profile;
        profile.name = key;
        profile.trigger = Trigger::combo({ "Ctrl", "Alt" }, key);
        settings.profiles.push_back(profile);
    }
    settings.paste_last_shortcut = Trigger::combo({ "Ctrl", "Alt" }, "F12");
    auto fixture = fixture_on_the_hook(settings);

    // Asking for the keyboard permission registers the shortcuts again.
    EXPECT_EQ(fixture->call("request_permission", { { "kind", "accessibility" } }), "\"granted\"");
    auto status = fixture->value("get_key_diagnostic_status");
    // Four entries for the four shortcuts set above: the main one, two profiles and paste-last.
    // Arrays compare in order, so the sequence matters, while the order of the fields within an
    // entry does not.
    EXPECT_EQ(status["shortcuts"], nlohmann::json::parse(R"([
        {"shortcut":"1","state":"idle","held":[]},{"shortcut":"2","state":"idle","held":[]},
        {"shortcut":"3","state":"idle","held":[]},{"shortcut":"pasteLast","state":"idle","held":[]}])"));
    EXPECT_EQ(status["hotkeysDisabled"], false);
    // The settings said "Ctrl" and "Alt"; the status names the left-hand keys.
    EXPECT_EQ(status["trigger"], nlohmann::json::parse(R"({"kind":"combo","mods":["LeftCtrl","LeftAlt"],"key":"F9"})"));
}

TEST(CaptureShortcutOnTheHook, RecordsTheKeysTypedAndStartsNoDictationMeanwhile)
{
    if (!have_display())
        GTEST_SKIP() << "needs an X display";
    tobrin::testing::ScopedVariable hotkeys_on("TOBRIN_NO_HOTKEYS", std::nullopt);
    auto settings = tobrin::store::default_settings();
    settings.shortcut.trigger = Trigger::combo({ "Ctrl", "Shift" }, "K");
    auto fixture = fixture_on_the_hook(settings);
    auto dictation = fixture->record_dictation_commands();
    ASSERT_EQ(fixture->call("request_permission", { { "kind", "accessibility" } }), "\"granted\"");

    // Sent without waiting, because the answer depends on keys that are typed only afterwards; a
    // waiting call would block before xdotool ran.
    auto answer = fixture->call_async("capture_shortcut");
    // Typing must not start before the capture listens, or the combination would act as the
    // ordinary shortcut.
    ASSERT_TRUE(fixture->subscribed.receive_for(10s).has_value());
    xdotool("key ctrl+shift+k");
    EXPECT_EQ(answer->receive_for(10s),
              tobrin::app::commands::CommandResult(R"({"kind":"combo","mods":["LeftCtrl","LeftShift"],"key":"K"})"));
    // That nothing was sent can only be seen by waiting a while; 300 ms is the time allowed for a
    // stray command.
    EXPECT_FALSE(dictation->receive_for(300ms).has_value()) << "the shortcut fired during the capture";

    // Escape alone ends a capture without a shortcut; afterwards the shortcut works.
    answer = fixture->call_async("capture_shortcut");
    ASSERT_TRUE(fixture->subscribed.receive_for(10s).has_value());
    xdotool("key Escape");
    EXPECT_EQ(answer->receive_for(10s), tobrin::app::commands::CommandResult("null"));
    auto deadline = std::chrono::steady_clock::now() + 10s;
    // The answer can arrive before the capture has been counted out, and the shortcut is expected
    // to work only after that. The deadline keeps the loop from spinning forever; the check at the
    // end then decides.
    while (tobrin::hotkeys::capture_count().load() != 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    xdotool("key ctrl+shift+k");
    EXPECT_EQ(dictation->receive_for(10s), "Start(0)");
}
