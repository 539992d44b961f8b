#include "command_fixture.h"

#include "app/commands/shortcut_capture.h"
#include "tobrin-base/testing/log_capture.h"
#include "tobrin-hotkeys/capture.h"

#include <gtest/gtest.h>

#include <thread>

using namespace tobrin::app;
using namespace tobrin::app::commands;
using tobrin::base::Channel;
using tobrin::hotkeys::Key;
using tobrin::hotkeys::KeyInput;
using tobrin::hotkeys::ListenerChannel;
using tobrin::hotkeys::Modifier;
using tobrin::testing::CommandFixture;
using namespace std::chrono_literals;

namespace {

KeyInput down(Key key)
{
    return { key, true, false };
}
KeyInput up(Key key)
{
    return { key, false, false };
}
Key mod(Modifier m)
{
    return Key::mod(m);
}
const Key kEscape = Key::named(Key::Kind::Escape);
const Key kSpace = Key::named(Key::Kind::Space);
const Key kK = Key::character('K');

// The page's answer once the capture decides: the trigger's JSON, "null" for an
// outcome without a shortcut, "" while the capture goes on.
std::string answer_after(const std::vector<tobrin::hotkeys::ListenerMessage>& messages)
{
    ShortcutCapture capture;
    for (const auto& message : messages) {
        if (auto outcome = capture.feed(message)) {
            auto answer = capture_answer(*outcome);
            if (!answer)
                return "null";
            std::string json;
            write_ui_trigger_json(*answer, json);
            return json;
        }
    }
    return "";
}

// Waits, with a deadline, for every capture of the process to have ended.
bool captures_end()
{
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (tobrin::hotkeys::capture_count().load() != 0) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::yield();
    }
    return true;
}

} // namespace

TEST(ShortcutCapture, DecidesOnEachGesture)
{
    struct Case {
        std::string_view name;
        std::vector<tobrin::hotkeys::ListenerMessage> messages;
        std::string_view answer;
    };
    const Case cases[] = {
        { "a lone modifier keeps its side",
          { down(mod(Modifier::LeftCtrl)), up(mod(Modifier::LeftCtrl)) },
          R"({"kind":"modifier","key":"LeftCtrl"})" },
        { "right Alt alone",
          { down(mod(Modifier::RightAlt)), up(mod(Modifier::RightAlt)) },
          R"({"kind":"modifier","key":"RightAlt"})" },
        { "auto-repeat of the held modifier changes nothing",
          { down(mod(Modifier::RightShift)), down(mod(Modifier::RightShift)), down(mod(Modifier::RightShift)),
            up(mod(Modifier::RightShift)) },
          R"({"kind":"modifier","key":"RightShift"})" },
        { "a combination names families, not sides",
          { down(mod(Modifier::RightCtrl)), down(kSpace) },
          R"({"kind":"combo","mods":["LeftCtrl"],"key":"Space"})" },
        { "families in their order, not the order pressed",
          { down(mod(Modifier::LeftShift)), down(mod(Modifier::RightCtrl)), down(kK) },
          R"({"kind":"combo","mods":["LeftCtrl","LeftShift"],"key":"K"})" },
        { "a function key alone", { down(Key::function(5)) }, R"({"kind":"combo","mods":[],"key":"F5"})" },
        { "a letter alone is no shortcut", { down(kK), up(kK) }, "" },
        { "two modifiers together are no shortcut",
          { down(mod(Modifier::LeftCtrl)), down(mod(Modifier::LeftShift)), up(mod(Modifier::LeftShift)),
            up(mod(Modifier::LeftCtrl)) },
          "" },
        { "Escape with a modifier held is refused, and spoils the lone modifier",
          { down(mod(Modifier::LeftCtrl)), down(kEscape), up(kEscape), up(mod(Modifier::LeftCtrl)) },
          "" },
        { "Escape alone cancels", { down(kEscape) }, "null" },
        { "the logo key alone or with a key is refused",
          { down(mod(Modifier::LeftCmd)), up(mod(Modifier::LeftCmd)), down(mod(Modifier::LeftCmd)), down(kK) },
          "" },
        { "keys we synthesized ourselves never count",
          { KeyInput { mod(Modifier::LeftCtrl), true, true }, KeyInput { mod(Modifier::LeftCtrl), false, true } },
          "" },
        { "a key without a name is ignored but spoils the lone modifier",
          { down(mod(Modifier::LeftAlt)), down(Key::other(0xFF)), up(Key::other(0xFF)), up(mod(Modifier::LeftAlt)) },
          "" },
        { "after a spoiled gesture the next one counts",
          { down(mod(Modifier::LeftCtrl)), down(kK), up(kK), up(mod(Modifier::LeftCtrl)), down(mod(Modifier::RightAlt)),
            up(mod(Modifier::RightAlt)) },
          R"({"kind":"combo","mods":["LeftCtrl"],"key":"K"})" },
        { "a release of a modifier never seen going down", { up(mod(Modifier::RightAlt)) }, "" },
        { "the hook's shutdown cancels", { tobrin::hotkeys::ShutdownListener {} }, "null" },
        { "listener controls are ignored",
          { tobrin::hotkeys::SuspendListener {}, tobrin::hotkeys::ResumeListener {} },
          "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(answer_after(c.messages), c.answer);
    }
}

TEST(CaptureShortcut, AnswersTheShortcutPressedAndPausesTheListenersMeanwhile)
{
    CommandFixture fixture;
    tobrin::testing::LogCapture logs;
    tobrin::base::set_max_log_level(tobrin::base::LogLevel::Info);
    auto answer = fixture.call_async("capture_shortcut");
    auto keys = fixture.subscribed.receive_for(10s);
    ASSERT_TRUE(keys.has_value());
    EXPECT_GT(tobrin::hotkeys::capture_count().load(), 0);
    (*keys)->send(down(mod(Modifier::LeftShift)));
    (*keys)->send(down(mod(Modifier::RightCtrl)));
    (*keys)->send(down(kK));
    EXPECT_EQ(answer->receive_for(10s), CommandResult(R"({"kind":"combo","mods":["LeftCtrl","LeftShift"],"key":"K"})"));
    EXPECT_TRUE(captures_end());
    EXPECT_TRUE((*keys)->is_closed()) << "the hook keeps feeding a finished capture";
    EXPECT_TRUE(logs.contains("shortcut capture started"));
    EXPECT_TRUE(logs.contains("shortcut capture result: Ok(Combo { mods: [Ctrl, Shift], key: \"K\" })"));
}

TEST(CaptureShortcut, EveryWayToEndWithoutAShortcutAnswersNull)
{
    enum class End { Deadline, HookStops, SubscriptionFails, Cancel };
    struct Case {
        End end;
        std::string_view logged;
    };
    const Case cases[] = {
        { End::Deadline, "shortcut capture result: Err(Timeout)" },
        { End::HookStops, "shortcut capture result: Err(Backend(\"key hook stopped\"))" },
        { End::SubscriptionFails, "shortcut capture result: Err(Backend(\"no display\"))" },
        { End::Cancel, "shortcut capture result: Err(CaptureCancelled)" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.logged);
        CommandFixture fixture;
        tobrin::testing::LogCapture logs;
        tobrin::base::set_max_log_level(tobrin::base::LogLevel::Info);
        fixture.services->capture_time_limit = c.end == End::Deadline ? 200ms : 30s;
        if (c.end == End::SubscriptionFails)
            fixture.subscribe_error = tobrin::hotkeys::HotkeyError(tobrin::hotkeys::HotkeyError::Kind::Backend,
                                                                   "no display");
        auto answer = fixture.call_async("capture_shortcut");
        if (c.end == End::HookStops || c.end == End::Cancel) {
            auto keys = fixture.subscribed.receive_for(10s);
            ASSERT_TRUE(keys.has_value());
            if (c.end == End::HookStops)
                (*keys)->close();
            else
                EXPECT_EQ(fixture.call("cancel_capture_shortcut"), "null");
        }
        EXPECT_EQ(answer->receive_for(10s), CommandResult("null"));
        EXPECT_TRUE(captures_end());
        // The log line comes from the capture thread, which may finish after the answer.
        auto deadline = std::chrono::steady_clock::now() + 10s;
        while (!logs.contains(c.logged) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        EXPECT_TRUE(logs.contains(c.logged));
    }
}

TEST(CaptureShortcut, ACancelWithoutACaptureChangesNothing)
{
    CommandFixture fixture;
    EXPECT_EQ(fixture.call("cancel_capture_shortcut"), "null");
    EXPECT_EQ(tobrin::hotkeys::capture_count().load(), 0);
}

// An older capture ending must not empty the slot a newer one has filled: the cancel
// then answers the newer call at once, even while its capture thread is still busy.
TEST(CaptureShortcut, ACancelReachesTheNewerCaptureAfterAnOlderOneEnded)
{
    CommandFixture fixture;
    auto entered = std::make_shared<Channel<std::shared_ptr<ListenerChannel>>>();
    auto release = std::make_shared<Channel<bool>>();
    auto subscriptions = std::make_shared<std::atomic<int>>(0);
    fixture.services->subscribe_keys =
        [entered, release,
         subscriptions](std::shared_ptr<ListenerChannel> keys) -> std::expected<void, tobrin::hotkeys::HotkeyError> {
        entered->send(keys);
        // The second capture's subscription hangs until the test lets it go.
        if (subscriptions->fetch_add(1) == 1)
            release->receive_for(30s);
        return {};
    };
    auto older = fixture.call_async("capture_shortcut");
    auto older_keys = entered->receive_for(10s);
    ASSERT_TRUE(older_keys.has_value());
    auto newer = fixture.call_async("capture_shortcut");
    ASSERT_TRUE(entered->receive_for(10s).has_value());

    (*older_keys)->send(down(Key::function(7)));
    EXPECT_EQ(older->receive_for(10s), CommandResult(R"({"kind":"combo","mods":[],"key":"F7"})"));
    EXPECT_EQ(fixture.call("cancel_capture_shortcut"), "null");
    EXPECT_EQ(newer->receive_for(5s), CommandResult("null")) << "the cancel did not reach the newer capture";

    release->send(true);
    EXPECT_TRUE(captures_end());
}
