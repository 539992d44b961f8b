#include "platform/keyboard_hook.h"
#include "tobrin-hotkeys/hook.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <string>

// Xlib's macros (None, Bool, Status) clash with anything included after it.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

using namespace tobrin::hotkeys;
using namespace std::chrono_literals;

namespace tobrin::hotkeys {
// Readable failures.
void PrintTo(const KeyInput& input, std::ostream* out) { *out << debug_form(input); }
}

namespace {

bool have_display() { return std::getenv("DISPLAY") != nullptr; }

// Runs xdotool, which sends its keys through XTest like a remote desktop would.
void xdotool(const std::string& arguments)
{
    std::string command = "xdotool " + arguments;
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// Collects key events until `count` arrived, `last` was seen, or the time is up.
std::vector<KeyInput> receive_keys(ListenerChannel& channel, std::size_t count, std::optional<KeyInput> last = std::nullopt)
{
    std::vector<KeyInput> keys;
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (keys.size() < count && !(last && !keys.empty() && keys.back() == *last)) {
        auto message = channel.receive_until(deadline);
        if (!message)
            break;
        if (const auto* input = std::get_if<KeyInput>(&*message))
            keys.push_back(*input);
    }
    return keys;
}

} // namespace

TEST(KeyboardHook, DeliversForeignKeysInOrderAsRealInput)
{
    if (!have_display())
        GTEST_SKIP() << "needs an X display";
    auto channel = subscribe_keys();
    ASSERT_TRUE(channel.has_value()) << channel.error().message();
    auto before = hook_stats();
    EXPECT_TRUE(before.installed);

    xdotool("keydown ctrl keydown shift key a keyup shift keyup ctrl key F13 key Escape");
    auto keys = receive_keys(**channel, 100, KeyInput { Key::named(Key::Kind::Escape), false, false });
    // xdotool releases modifiers it never pressed; the hook passes those on faithfully,
    // but they are not what this test is about.
    std::vector<Key> down;
    std::erase_if(keys, [&](const KeyInput& k) {
        if (k.down) {
            down.push_back(k.key);
            return false;
        }
        if (!keys_contain(down, k.key))
            return true;
        std::erase(down, k.key);
        return false;
    });
    const std::vector<KeyInput> expected = {
        { Key::mod(Modifier::LeftCtrl), true, false }, { Key::mod(Modifier::LeftShift), true, false },
        { Key::character('A'), true, false }, { Key::character('A'), false, false },
        { Key::mod(Modifier::LeftShift), false, false }, { Key::mod(Modifier::LeftCtrl), false, false },
        { Key::function(13), true, false }, { Key::function(13), false, false },
        { Key::named(Key::Kind::Escape), true, false }, { Key::named(Key::Kind::Escape), false, false },
    };
    EXPECT_EQ(keys, expected);
    EXPECT_GE(hook_stats().keys_seen, before.keys_seen + 10);
}

TEST(KeyboardHook, MarksOnlyOurOwnSynthesizedKeysAsInjected)
{
    if (!have_display())
        GTEST_SKIP() << "needs an X display";
    auto channel = subscribe_keys();
    ASSERT_TRUE(channel.has_value());

    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    KeyCode b = XKeysymToKeycode(display, XK_b);
    tobrin::platform::note_synthesized_key(b, true);
    XTestFakeKeyEvent(display, b, True, 0);
    tobrin::platform::note_synthesized_key(b, false);
    XTestFakeKeyEvent(display, b, False, 0);
    XSync(display, False);
    // The same key again, not noted: someone else's.
    XTestFakeKeyEvent(display, b, True, 0);
    XTestFakeKeyEvent(display, b, False, 0);
    XSync(display, False);
    XCloseDisplay(display);

    auto keys = receive_keys(**channel, 4);
    const std::vector<KeyInput> expected = {
        { Key::character('B'), true, true }, { Key::character('B'), false, true },
        { Key::character('B'), true, false }, { Key::character('B'), false, false },
    };
    EXPECT_EQ(keys, expected);
}

TEST(KeyboardHook, ReportsWhetherAModifierIsPhysicallyDown)
{
    if (!have_display())
        GTEST_SKIP() << "needs an X display";
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    KeyCode right_shift = XKeysymToKeycode(display, XK_Shift_R);
    XTestFakeKeyEvent(display, right_shift, True, 0);
    XSync(display, False);
    EXPECT_TRUE(tobrin::platform::is_virtual_key_down(0xA1));
    EXPECT_FALSE(tobrin::platform::is_virtual_key_down(0xA0));
    XTestFakeKeyEvent(display, right_shift, False, 0);
    XSync(display, False);
    EXPECT_FALSE(tobrin::platform::is_virtual_key_down(0xA1));
    XCloseDisplay(display);
}

TEST(KeyboardHook, AListenerOnTheHookTurnsKeysIntoEvents)
{
    if (!have_display())
        GTEST_SKIP() << "needs an X display";
    auto channel = std::make_shared<ListenerChannel>();
    ASSERT_TRUE(register_key_sender(channel).has_value());
    tobrin::base::Channel<HotkeyEvent> events;
    auto config = validate_hotkey_config({ "Escape", ComboTrigger { { Modifier::Ctrl, Modifier::Alt }, "j" }, 600, false, false }, false);
    ASSERT_TRUE(config.has_value());
    ListenerContext context { channel, *config, [&](HotkeyEvent e) { events.send(e); }, nullptr, nullptr,
                              [](Modifier m) {
                                  constexpr std::uint32_t kCodes[] = { 0, 0xA2, 0xA3, 0, 0xA4, 0xA5, 0, 0xA0, 0xA1, 0, 0x5B, 0x5C, 0 };
                                  return tobrin::platform::is_virtual_key_down(kCodes[static_cast<int>(m)]);
                              } };
    std::thread listener([&] { run_listener(std::move(context)); });

    xdotool("keydown ctrl+alt+j");
    EXPECT_EQ(events.receive_for(10s), HotkeyEvent::Start);
    xdotool("keydown Escape");
    EXPECT_EQ(events.receive_for(10s), HotkeyEvent::Cancel);
    xdotool("keyup Escape keyup ctrl+alt+j");

    channel->send(ShutdownListener {});
    listener.join();
}
