// Which key the output presses for a virtual-key code, and which keysym types a
// character, on keyboard maps as setxkbmap builds them.

#include "platform/keyboard_output.h"
#include "platform/linux/x11_virtual_keys.h"

#include <gtest/gtest.h>

#include <X11/keysym.h>

#include <cstdlib>
#include <optional>
#include <string>

using namespace tobrin::platform;

namespace {

using Levels = std::vector<std::uint32_t>;

// Evdev keycodes of the keys below.
constexpr std::uint32_t kTab = 23, kReturn = 36, kLeftCtrl = 37, kLeftShift = 50, kAB04 = 55, kLeftAlt = 64,
                        kKeypadEnter = 104, kRightCtrl = 105, kInsert = 118;

std::vector<KeymapKey> keyboard(Levels v_key)
{
    return {
        { kTab, "TAB", { { XK_Tab, XK_ISO_Left_Tab } } },
        { kReturn, "RTRN", { { XK_Return } } },
        { kLeftCtrl, "LCTL", { { XK_Control_L } } },
        { kLeftShift, "LFSH", { { XK_Shift_L } } },
        { kAB04, "AB04", { std::move(v_key) } },
        { kLeftAlt, "LALT", { { XK_Alt_L, XK_Meta_L } } },
        { kKeypadEnter, "KPEN", { { XK_KP_Enter } } },
        { kRightCtrl, "RCTL", { { XK_Control_R } } },
        { kInsert, "INS", { { XK_Insert } } },
    };
}

} // namespace

TEST(KeycodeForVirtualKey, PressesTheMainKeyOfEachCode)
{
    struct Case {
        std::uint32_t virtual_key;
        std::optional<std::uint32_t> keycode;
    };
    const Case cases[] = {
        { kVirtualKeyReturn, kReturn }, // not the keypad's Enter
        { kVirtualKeyTab, kTab },
        { kVirtualKeyShift, kLeftShift }, // the sideless codes press the left key
        { kVirtualKeyControl, kLeftCtrl },
        { 0x12, kLeftAlt },
        { 0xA3, kRightCtrl },
        { kVirtualKeyInsert, kInsert },
        { kVirtualKeyV, kAB04 },
        { 0x70, std::nullopt }, // F1: not on this keyboard
    };
    auto table = virtual_keys_for_keymap(keyboard({ XK_v, XK_V }));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.virtual_key);
        EXPECT_EQ(keycode_for_virtual_key(table, c.virtual_key), c.keycode);
    }
}

TEST(KeycodeForVirtualKey, FindsVOnALayoutWithoutLatinLetters)
{
    // Greek alone: the key that types omega sits where V is on a US keyboard, and the
    // paste shortcut is Ctrl with that key.
    auto table = virtual_keys_for_keymap(keyboard({ XK_Greek_omega, XK_Greek_OMEGA }));
    EXPECT_EQ(keycode_for_virtual_key(table, kVirtualKeyV), kAB04);
}

TEST(KeysymForCharacter, UsesLatin1KeysymsWherePrintableAndUnicodeKeysymsElsewhere)
{
    struct Case {
        char32_t character;
        std::uint32_t keysym;
    };
    const Case cases[] = {
        { U'a', XK_a },
        { U' ', XK_space },
        { U'~', XK_asciitilde },
        { U'\u00e9', XK_eacute },
        { U'\u00a0', XK_nobreakspace },
        { U'\u00ff', XK_ydiaeresis },
        // Controls have no printable keysym of their own.
        { U'\u007f', 0x100007F },
        { U'\u0085', 0x1000085 },
        { U'\u20ac', 0x10020AC },
        { U'\u0639', 0x1000639 },
        { U'\U0001F389', 0x101F389 },
    };
    for (const auto& c : cases)
        EXPECT_EQ(keysym_for_character(c.character), c.keysym) << std::hex << static_cast<std::uint32_t>(c.character);
}

TEST(OpenKeyboardOutput, NamesTheDisplayItCouldNotOpen)
{
    const char* previous = std::getenv("DISPLAY");
    std::string saved = previous ? previous : "";
    ::setenv("DISPLAY", ":4711", 1);
    auto output = open_keyboard_output();
    if (previous)
        ::setenv("DISPLAY", saved.c_str(), 1);
    else
        ::unsetenv("DISPLAY");
    ASSERT_FALSE(output.has_value());
    EXPECT_EQ(output.error().kind(), KeyOutputErrorKind::NoDisplay);
    EXPECT_EQ(output.error().message(), "cannot send keys: no X display (cannot open display \":4711\")");
}
