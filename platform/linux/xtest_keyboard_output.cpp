#include "platform/keyboard_hook.h"
#include "platform/keyboard_output.h"
#include "platform/linux/x11_keymap.h"
#include "platform/linux/x11_virtual_keys.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
// For XESetWireToError, the per-connection error hook. It defines min and max as
// macros, so it comes after every standard header.
#include <X11/Xlibint.h>
#undef min
#undef max

namespace tobrin::platform {

std::string KeyOutputError::message() const
{
    switch (kind) {
    case KeyOutputErrorKind::NoDisplay:
        return "cannot send keys: no X display (" + detail + ")";
    case KeyOutputErrorKind::NoXTest:
        return "cannot send keys: the X server has no XTest extension";
    case KeyOutputErrorKind::NoKey:
        return "cannot send keys: " + detail;
    case KeyOutputErrorKind::RequestFailed:
        break;
    }
    return "the X server took " + std::to_string(sent) + "/" + std::to_string(total)
        + " synthesized key events, then an XTest request failed: " + detail;
}

namespace {

using Clock = std::chrono::steady_clock;

// Characters typed closer together than this get lost: the focused application may
// read a key under a later mapping of its keycode.
constexpr auto kCharacterInterval = std::chrono::milliseconds(1);
// How long the last typed character is given to be read before its keycode is
// emptied again.
constexpr auto kRestoreSettle = std::chrono::milliseconds(30);
// Keycodes borrowed at most: enough that a keycode is mapped again only after several
// other characters, few enough to leave spare ones to other typing tools.
constexpr std::size_t kMaxBorrowed = 12;

// Errors of our own connection are recorded here instead of going to the process's
// error handler (GTK's, which ignores displays it did not open, or Xlib's default,
// which ends the program). Xlib calls the hook with the display locked: it only
// records.
std::mutex g_errors_mutex;
std::map<Display*, std::optional<std::string>> g_errors;

Bool record_error(Display* display, XErrorEvent* event, xError*)
{
    std::lock_guard lock(g_errors_mutex);
    auto& slot = g_errors[display];
    if (!slot)
        slot = "X error " + std::to_string(event->error_code) + " on request " + std::to_string(event->request_code)
            + "." + std::to_string(event->minor_code);
    return False;   // handled: the process's handler never sees it
}

std::optional<std::string> take_error(Display* display)
{
    std::lock_guard lock(g_errors_mutex);
    auto found = g_errors.find(display);
    if (found == g_errors.end())
        return std::nullopt;
    return std::exchange(found->second, std::nullopt);
}

std::string hex_code(std::uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "%#04x", value);
    return text;
}

class XTestKeyboardOutput final : public KeyboardOutput {
public:
    explicit XTestKeyboardOutput(Display* display)
        : m_display(display)
    {
        {
            std::lock_guard lock(g_errors_mutex);
            g_errors[m_display] = std::nullopt;
        }
        for (int code = 1; code < 256; ++code)
            XESetWireToError(m_display, code, &record_error);
    }

    ~XTestKeyboardOutput() override
    {
        end_typing();
        XCloseDisplay(m_display);
        std::lock_guard lock(g_errors_mutex);
        g_errors.erase(m_display);
    }

    std::expected<void, KeyOutputError> press_keys(std::span<const std::uint32_t> modifiers,
                                                   std::uint32_t virtual_key) override
    {
        std::size_t total = 2 * (modifiers.size() + 1);
        auto table = virtual_keys_for_keymap(read_keymap(m_display));
        std::vector<KeyCode> keycodes;
        for (std::uint32_t code : modifiers) {
            auto keycode = keycode_for_virtual_key(table, code);
            if (!keycode)
                return std::unexpected(no_key(code, total));
            keycodes.push_back(static_cast<KeyCode>(*keycode));
        }
        auto main_key = keycode_for_virtual_key(table, virtual_key);
        if (!main_key)
            return std::unexpected(no_key(virtual_key, total));
        keycodes.push_back(static_cast<KeyCode>(*main_key));

        // Down in order, then up in reverse: the main key is the last down, first up.
        std::vector<std::pair<KeyCode, bool>> events;
        for (KeyCode keycode : keycodes)
            events.emplace_back(keycode, true);
        for (auto keycode = keycodes.rbegin(); keycode != keycodes.rend(); ++keycode)
            events.emplace_back(*keycode, false);
        take_error(m_display);
        for (std::size_t i = 0; i < events.size(); ++i) {
            send_key(events[i].first, events[i].second);
            XSync(m_display, False);
            if (auto error = take_error(m_display)) {
                release_pressed(std::span(events).first(i + 1));
                return std::unexpected(KeyOutputError { KeyOutputErrorKind::RequestFailed, *error, i, total });
            }
        }
        return {};
    }

    std::expected<void, KeyOutputError> type_text(std::u32string_view characters) override
    {
        std::size_t total = 2 * characters.size();
        if (characters.empty())
            return {};
        if (m_borrowed.empty())
            borrow_spare_keycodes();
        if (m_borrowed.empty())
            return std::unexpected(KeyOutputError { KeyOutputErrorKind::NoKey,
                                                    "the keyboard map has no spare keycode to type with", 0, total });
        take_error(m_display);
        for (std::size_t i = 0; i < characters.size(); ++i) {
            Borrowed& slot = slot_for(keysym_for_character(characters[i]));
            slot.last_use = ++m_uses;
            std::this_thread::sleep_until(m_last_character + kCharacterInterval);
            send_key(slot.keycode, true);
            send_key(slot.keycode, false);
            XSync(m_display, False);
            m_last_character = Clock::now();
            if (auto error = take_error(m_display))
                return std::unexpected(KeyOutputError { KeyOutputErrorKind::RequestFailed, *error, 2 * i, total });
        }
        return {};
    }

    void end_typing() override
    {
        if (m_borrowed.empty())
            return;
        std::this_thread::sleep_until(m_last_character + kRestoreSettle);
        for (const auto& slot : m_borrowed) {
            if (slot.keysym == NoSymbol)
                continue;
            KeySym empty[2] = { NoSymbol, NoSymbol };
            XChangeKeyboardMapping(m_display, slot.keycode, 2, empty, 1);
        }
        XSync(m_display, False);
        take_error(m_display);
        // Found afresh next time: the map may change before then.
        m_borrowed.clear();
    }

private:
    struct Borrowed {
        KeyCode keycode;
        KeySym keysym { NoSymbol };
        std::uint64_t last_use { 0 };
    };

    static KeyOutputError no_key(std::uint32_t virtual_key, std::size_t total)
    {
        return { KeyOutputErrorKind::NoKey, "the keyboard map has no key for virtual key " + hex_code(virtual_key), 0,
                 total };
    }

    void send_key(KeyCode keycode, bool down)
    {
        note_synthesized_key(keycode, down);
        XTestFakeKeyEvent(m_display, keycode, down ? True : False, CurrentTime);
    }

    void release_pressed(std::span<const std::pair<KeyCode, bool>> sent)
    {
        for (auto event = sent.rbegin(); event != sent.rend(); ++event) {
            bool released_later = std::any_of(sent.begin(), sent.end(), [&](const auto& other) {
                return other.first == event->first && !other.second;
            });
            if (event->second && !released_later)
                send_key(event->first, false);
        }
        XSync(m_display, False);
        take_error(m_display);
    }

    // Keycodes the map gives no symbol at all: nothing the user types uses them.
    void borrow_spare_keycodes()
    {
        int first = 0, last = 0, width = 0;
        XDisplayKeycodes(m_display, &first, &last);
        KeySym* symbols = XGetKeyboardMapping(m_display, static_cast<KeyCode>(first), last - first + 1, &width);
        if (symbols == nullptr)
            return;
        // From the top: the low keycodes are the ones real keyboards send.
        for (int keycode = last; keycode >= first && m_borrowed.size() < kMaxBorrowed; --keycode) {
            const KeySym* row = symbols + static_cast<std::ptrdiff_t>(keycode - first) * width;
            if (std::all_of(row, row + width, [](KeySym symbol) { return symbol == NoSymbol; }))
                m_borrowed.push_back({ static_cast<KeyCode>(keycode) });
        }
        XFree(symbols);
    }

    // The keycode that types `keysym`: one already mapped to it, else the one least
    // recently used, mapped anew. Both levels carry the symbol, so a held Shift does
    // not change what is typed.
    Borrowed& slot_for(KeySym keysym)
    {
        auto mapped = std::ranges::find(m_borrowed, keysym, &Borrowed::keysym);
        if (mapped != m_borrowed.end())
            return *mapped;
        auto& slot = *std::ranges::min_element(m_borrowed, {}, &Borrowed::last_use);
        KeySym symbols[2] = { keysym, keysym };
        XChangeKeyboardMapping(m_display, slot.keycode, 2, symbols, 1);
        // The server sends every client its MappingNotify before the key events
        // that follow, so the focused application learns the mapping first.
        slot.keysym = keysym;
        return slot;
    }

    Display* m_display;
    std::vector<Borrowed> m_borrowed;
    std::uint64_t m_uses { 0 };
    Clock::time_point m_last_character {};
};

} // namespace

std::expected<std::unique_ptr<KeyboardOutput>, KeyOutputError> open_keyboard_output()
{
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        const char* name = XDisplayName(nullptr);
        return std::unexpected(KeyOutputError { KeyOutputErrorKind::NoDisplay,
                                                std::string("cannot open display \"") + (name ? name : "") + "\"" });
    }
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(display, &event_base, &error_base, &major, &minor)) {
        XCloseDisplay(display);
        return std::unexpected(KeyOutputError { KeyOutputErrorKind::NoXTest, {} });
    }
    int xkb_opcode = 0, xkb_event = 0, xkb_error = 0, xkb_major = XkbMajorVersion, xkb_minor = XkbMinorVersion;
    XkbQueryExtension(display, &xkb_opcode, &xkb_event, &xkb_error, &xkb_major, &xkb_minor);
    return std::make_unique<XTestKeyboardOutput>(display);
}

} // namespace tobrin::platform
