// The XTest key output against the test desktop's X server. What the focused
// application makes of the keys is checked with a real window by the application's
// insertion tests; here: the keyboard map it borrows and gives back, and the notes
// that let our own keyboard hook recognise the keys.

#include "platform/keyboard_hook.h"
#include "platform/keyboard_output.h"

#include <gtest/gtest.h>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <chrono>
#include <cstdlib>
#include <poll.h>
#include <vector>

using namespace tobrin::platform;

namespace {

bool have_display()
{
    return std::getenv("DISPLAY") != nullptr;
}

// Every keycode's symbols, read through a connection of the test's own.
std::vector<KeySym> keyboard_map(Display* display)
{
    int first = 0, last = 0, width = 0;
    XDisplayKeycodes(display, &first, &last);
    KeySym* symbols = XGetKeyboardMapping(display, static_cast<KeyCode>(first), last - first + 1, &width);
    std::vector<KeySym> all(symbols, symbols + static_cast<std::ptrdiff_t>(last - first + 1) * width);
    XFree(symbols);
    return all;
}

// Waits until the keyboard map is `expected`, reading it again whenever the server
// tells of a change. XKB-aware clients get only XKB's event, which Xlib keeps to
// itself unless asked for.
bool map_becomes(Display* observer, const std::vector<KeySym>& expected, std::chrono::seconds limit)
{
    XkbSelectEvents(observer, XkbUseCoreKbd, XkbMapNotifyMask, XkbMapNotifyMask);
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (keyboard_map(observer) == expected)
            return true;
        for (bool changed = false; !changed;) {
            while (XPending(observer) > 0) {
                XEvent event;
                XNextEvent(observer, &event);
                changed = true;
            }
            if (changed)
                break;
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline
                                                                              - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return false;
            pollfd watched { ConnectionNumber(observer), POLLIN, 0 };
            changed = ::poll(&watched, 1, static_cast<int>(left.count())) > 0;
        }
    }
}

struct DisplayConnection {
    Display* display { XOpenDisplay(nullptr) };
    ~DisplayConnection()
    {
        if (display)
            XCloseDisplay(display);
    }
};

} // namespace

TEST(XTestKeyboardOutput, BorrowsSpareKeycodesWhileTypingAndGivesThemBack)
{
    if (!have_display())
        GTEST_SKIP() << "needs an X display";
    DisplayConnection observer;
    ASSERT_NE(observer.display, nullptr);
    auto before = keyboard_map(observer.display);

    auto output = open_keyboard_output();
    ASSERT_TRUE(output.has_value()) << output.error().message();
    // What the keyboard has is typed on its own keys, Shift included: no mapping
    // for the application to catch up with.
    ASSERT_TRUE((*output)->type_text(U"Hello, World! 1+1=2 ~").has_value());
    EXPECT_EQ(keyboard_map(observer.display), before);
    std::u32string text = U"h\u00e9llo \u20ac\U0001F389 \u0645\u0631\u062d\u0628\u0627 \u4f60\u597d";
    ASSERT_TRUE((*output)->type_text(text).has_value());
    auto during = keyboard_map(observer.display);
    EXPECT_NE(during, before) << "typing borrowed no keycode";
    // Given back a while later, once the application has surely read the keys.
    (*output)->end_typing();
    EXPECT_TRUE(map_becomes(observer.display, before, std::chrono::seconds(30)));
}

TEST(XTestKeyboardOutput, NotesEveryKeyForTheHookBeforeSendingIt)
{
    if (!have_display())
        GTEST_SKIP() << "needs an X display";
    DisplayConnection observer;
    ASSERT_NE(observer.display, nullptr);
    auto output = open_keyboard_output();
    ASSERT_TRUE(output.has_value()) << output.error().message();
    const std::uint32_t modifiers[] = { kVirtualKeyControl, kVirtualKeyShift };
    ASSERT_TRUE((*output)->press_keys(modifiers, kVirtualKeyReturn).has_value());

    auto ctrl = XKeysymToKeycode(observer.display, XK_Control_L);
    auto shift = XKeysymToKeycode(observer.display, XK_Shift_L);
    auto enter = XKeysymToKeycode(observer.display, XK_Return);
    for (auto keycode : { ctrl, shift, enter }) {
        SCOPED_TRACE(static_cast<int>(keycode));
        EXPECT_TRUE(take_synthesized_key(keycode, true));
        EXPECT_TRUE(take_synthesized_key(keycode, false));
    }
    // Nothing of ours is left held: the server sees no key down.
    char keys[32] = {};
    XQueryKeymap(observer.display, keys);
    for (auto keycode : { ctrl, shift, enter })
        EXPECT_FALSE(keys[keycode / 8] & (1 << (keycode % 8))) << static_cast<int>(keycode);
}
