#include "platform/keyboard_hook.h"
#include "tobrin-base/testing/command_output.h"
#include "tobrin-hotkeys/hook.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <string>

// Xlib's macros (None, Bool, Status) clash with anything included after it.
#include <X11/XF86keysym.h>
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

using namespace tobrin::hotkeys;
using namespace std::chrono_literals;

namespace tobrin::hotkeys {
// Readable failures.
void PrintTo(const KeyInput& input, std::ostream* out)
{
    *out << debug_form(input);
}
} // namespace tobrin::hotkeys

namespace {

bool have_display()
{
    return std::getenv("DISPLAY") != nullptr;
}

// Runs xdotool, which sends its keys through XTest like a remote desktop would.
void xdotool(const std::string& arguments)
{
    std::string command = "xdotool " + arguments;
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// Collects key events until `count` arrived, `last` was seen, or the time is up.
std::vector<KeyInput> receive_keys(ListenerChannel& channel, std::size_t count,
                                   std::optional<KeyInput> last = std::nullopt)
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

    // Only keys on the test keyboard's map: for a key it lacks (F13) xdotool borrows a
    // spare keycode and gives it back at once, and a loaded machine reads the map after
    // it was given back, as any X client would.
    xdotool("keydown ctrl keydown shift key a keyup shift keyup ctrl key F12 key Escape");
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
        { Key::mod(Modifier::LeftCtrl), true, false },
        { Key::mod(Modifier::LeftShift), true, false },
        { Key::character('A'), true, false },
        { Key::character('A'), false, false },
        { Key::mod(Modifier::LeftShift), false, false },
        { Key::mod(Modifier::LeftCtrl), false, false },
        { Key::function(12), true, false },
        { Key::function(12), false, false },
        { Key::named(Key::Kind::Escape), true, false },
        { Key::named(Key::Kind::Escape), false, false },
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
        { Key::character('B'), true, true },
        { Key::character('B'), false, true },
        { Key::character('B'), true, false },
        { Key::character('B'), false, false },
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
    auto config = validate_hotkey_config(
        { "Escape", ComboTrigger { { Modifier::Ctrl, Modifier::Alt }, "j" }, 600, false, false }, false);
    ASSERT_TRUE(config.has_value());
    ListenerContext context { channel,
                              *config,
                              [&](HotkeyEvent e) { events.send(e); },
                              nullptr,
                              nullptr,
                              [](Modifier m) {
                                  constexpr std::uint32_t kCodes[] = { 0,    0xA2, 0xA3, 0,    0xA4, 0xA5, 0,
                                                                       0xA0, 0xA1, 0,    0x5B, 0x5C, 0 };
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

namespace {

// Puts the desktop on another keyboard layout for one test and back on the one it
// had after it. The hook thread keeps a connection open, so the X server does not
// reset (and forget the layout) between setxkbmap and the key presses.
class KeyboardLayout {
public:
    KeyboardLayout()
    {
        auto query = tobrin::testing::command_output("setxkbmap -query");
        for (const char* field : { "layout:", "variant:" }) {
            auto at = query.find(field);
            if (at == std::string::npos)
                continue;
            auto value = query.substr(at + std::string_view(field).size());
            value = value.substr(0, value.find('\n'));
            value.erase(0, value.find_first_not_of(' '));
            (field[0] == 'l' ? m_layout : m_variant) = value;
        }
    }
    ~KeyboardLayout()
    {
        if (!m_layout.empty())
            (void)std::system(("setxkbmap -layout '" + m_layout + "' -variant '" + m_variant + "'").c_str());
    }
    KeyboardLayout(const KeyboardLayout&) = delete;
    KeyboardLayout& operator=(const KeyboardLayout&) = delete;

    bool known() const { return !m_layout.empty(); }
    static bool use(const std::string& layout)
    {
        return std::system(("setxkbmap -layout '" + layout + "'").c_str()) == 0;
    }

private:
    std::string m_layout;
    std::string m_variant;
};

// The keycode of each letter key by its place on the keyboard (XKB key names), so
// that the same physical keys are pressed whatever the layout says they type.
std::vector<std::pair<KeyCode, char>> letter_keys(Display* display)
{
    constexpr std::pair<std::string_view, std::string_view> kRows[] = {
        { "AD", "QWERTYUIOP" },
        { "AC", "ASDFGHJKL" },
        { "AB", "ZXCVBNM" },
        { "AE", "1234567890" },
    };
    std::vector<std::pair<KeyCode, char>> keys;
    XkbDescPtr xkb = XkbGetMap(display, 0, XkbUseCoreKbd);
    if (xkb == nullptr)
        return keys;
    if (XkbGetNames(display, XkbKeyNamesMask, xkb) != Success || xkb->names == nullptr || xkb->names->keys == nullptr) {
        XkbFreeKeyboard(xkb, 0, True);
        return keys;
    }
    for (const auto& [row, letters] : kRows) {
        for (std::size_t i = 0; i < letters.size(); ++i) {
            auto wanted = fmt::format("{}{:02}", row, i + 1);
            for (int keycode = xkb->min_key_code; keycode <= xkb->max_key_code; ++keycode) {
                if (std::string_view(xkb->names->keys[keycode].name,
                                     strnlen(xkb->names->keys[keycode].name, XkbKeyNameLength))
                    == wanted)
                    keys.emplace_back(static_cast<KeyCode>(keycode), letters[i]);
            }
        }
    }
    XkbFreeKeyboard(xkb, 0, True);
    return keys;
}

// The first symbol the layout gives a key now.
std::string typed_by(Display* display, KeyCode keycode)
{
    XkbDescPtr xkb = XkbGetMap(display, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd);
    if (xkb == nullptr)
        return {};
    const char* name = XKeysymToString(XkbKeySymEntry(xkb, keycode, 0, 0));
    XkbFreeKeyboard(xkb, 0, True);
    return name != nullptr ? name : "";
}

} // namespace

// Shortcuts are written with Latin letters; on a layout whose first group is not Latin
// the letter keys must still be those letters, or no letter shortcut could fire.
TEST(KeyboardHook, LettersAndDigitsKeepTheirNamesOnOtherLayouts)
{
    if (!have_display())
        GTEST_SKIP() << "needs an X display";
    auto channel = subscribe_keys();
    ASSERT_TRUE(channel.has_value()) << channel.error().message();
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    KeyboardLayout restore;
    ASSERT_TRUE(restore.known()) << "setxkbmap -query gave no layout";
    auto keys = letter_keys(display);
    ASSERT_EQ(keys.size(), 36u) << "the keyboard map names its keys the usual way";

    // With the symbol of the Q key on that layout, to be sure the layout is in place.
    const std::pair<std::string, std::string> layouts[] = {
        { "ru", "Cyrillic_shorti" },
        { "gr", "semicolon" },
        { "ru,us", "Cyrillic_shorti" },
    };
    for (const auto& [layout, q_types] : layouts) {
        SCOPED_TRACE(layout);
        ASSERT_TRUE(KeyboardLayout::use(layout));
        ASSERT_EQ(typed_by(display, keys.front().first), q_types);
        std::vector<KeyInput> expected;
        for (const auto& [keycode, letter] : keys) {
            XTestFakeKeyEvent(display, keycode, True, 0);
            XTestFakeKeyEvent(display, keycode, False, 0);
            expected.push_back({ Key::character(static_cast<char32_t>(letter)), true, false });
            expected.push_back({ Key::character(static_cast<char32_t>(letter)), false, false });
        }
        XSync(display, False);
        EXPECT_EQ(receive_keys(**channel, expected.size()), expected);
    }
    XCloseDisplay(display);
}

// The key diagnostic shows keys without a name of their own by their code: two such
// keys must not look the same.
TEST(KeyboardHook, KeysWithoutANameKeepCodesOfTheirOwn)
{
    if (!have_display())
        GTEST_SKIP() << "needs an X display";
    auto channel = subscribe_keys();
    ASSERT_TRUE(channel.has_value()) << channel.error().message();
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    KeyCode calculator = XKeysymToKeycode(display, XF86XK_Calculator);
    KeyCode explorer = XKeysymToKeycode(display, XF86XK_Explorer);
    ASSERT_NE(calculator, 0);
    ASSERT_NE(explorer, 0);
    for (KeyCode keycode : { calculator, explorer }) {
        XTestFakeKeyEvent(display, keycode, True, 0);
        XTestFakeKeyEvent(display, keycode, False, 0);
    }
    XSync(display, False);
    XCloseDisplay(display);

    auto keys = receive_keys(**channel, 4);
    ASSERT_EQ(keys.size(), 4u);
    EXPECT_EQ(keys[0].key.kind(), Key::Kind::Other);
    EXPECT_EQ(keys[2].key.kind(), Key::Kind::Other);
    EXPECT_NE(keys[0].key, keys[2].key);
    EXPECT_NE(debug_form(keys[0].key), debug_form(keys[2].key));
    EXPECT_EQ(keys[1].key, keys[0].key) << "a key's release carries its press's code";
}
