#include "platform/keyboard_hook.h"
#include "platform/keyboard_output.h"
#include "platform/linux/keycode_borrowing.h"
#include "platform/linux/x11_keymap.h"
#include "platform/linux/x11_virtual_keys.h"

#include <algorithm>
#include <cassert>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <poll.h>
#include <pthread.h>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
// For XESetWireToError, the per-connection error hook. It defines min and max as
// macros, so it comes after every standard header.
#include <X11/Xlibint.h>
#undef min
#undef max

namespace tobrin::platform {

namespace {

std::string key_output_error_text(KeyOutputErrorKind kind, const std::string& detail, std::size_t sent,
                                  std::size_t total)
{
    switch (kind) {
    case KeyOutputErrorKind::NoDisplay: return "cannot send keys: no X display (" + detail + ")";
    case KeyOutputErrorKind::NoXTest: return "cannot send keys: the X server has no XTest extension";
    case KeyOutputErrorKind::NoKey: return "cannot send keys: " + detail;
    case KeyOutputErrorKind::RequestFailed: break;
    }
    return "the X server took " + std::to_string(sent) + "/" + std::to_string(total)
           + " synthesized key events, then an XTest request failed: " + detail;
}

} // namespace

KeyOutputError::KeyOutputError(KeyOutputErrorKind kind, std::string detail, std::size_t sent, std::size_t total)
    : m_kind(kind)
    , m_detail(std::move(detail))
    , m_sent(sent)
    , m_total(total)
    , m_message(key_output_error_text(m_kind, m_detail, m_sent, m_total))
{
}

namespace {

using OutputClock = std::chrono::steady_clock;

// The least time between two typed characters.
constexpr auto kCharacterInterval = std::chrono::milliseconds(1);
// An application reads a key under the keyboard map of the moment it handles the
// key, not of the moment the key was sent, and a busy one (loading a font for a new
// script, fetching the changed map) can be far behind. A borrowed keycode is mapped
// to another character once the focused window has answered a ping sent after its
// last key (it answers in the order of its events, so it has read that key), or,
// from a window that does not answer pings, this long after its last key...
constexpr auto kRecycleSettle = std::chrono::milliseconds(250);
// ...and emptied again only this long after the last typing. That happens on a
// thread of its own, so nobody waits for it; typing that comes first reuses the
// mapping.
constexpr auto kRestoreSettle = std::chrono::seconds(2);
// Keycodes borrowed at most: enough to type most texts without mapping one twice,
// few enough to leave spare ones to other typing tools.
constexpr std::size_t kMaxBorrowed = 16;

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
    return False; // handled: the process's handler never sees it
}

std::optional<std::string> take_x_error(Display* display)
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
        {
            std::lock_guard lock(m_mutex);
            m_closing = true;
        }
        m_wake.notify_all();
        if (m_restorer.joinable())
            m_restorer.join();
        // Going away: the keycodes are given back now rather than never.
        restore_borrowed();
        XCloseDisplay(m_display);
        std::lock_guard lock(g_errors_mutex);
        g_errors.erase(m_display);
    }

    std::expected<void, KeyOutputError> press_keys(std::span<const std::uint32_t> modifiers,
                                                   std::uint32_t virtual_key) override
    {
        std::lock_guard lock(m_mutex);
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
        take_x_error(m_display);
        for (std::size_t i = 0; i < events.size(); ++i) {
            send_key(events[i].first, events[i].second);
            XSync(m_display, False);
            if (auto error = take_x_error(m_display)) {
                release_pressed(std::span(events).first(i + 1));
                return std::unexpected(KeyOutputError { KeyOutputErrorKind::RequestFailed, *error, i, total });
            }
        }
        return {};
    }

    std::expected<void, KeyOutputError> type_text(std::u32string_view characters) override
    {
        if (characters.empty())
            return {};
        std::lock_guard lock(m_mutex);
        if (!m_typing) {
            m_restore_at.reset(); // what is still mapped is used again
            read_keyboard();
            m_typing = true;
        }
        std::vector<std::uint32_t> keysyms;
        std::vector<std::uint32_t> needed; // the keysym of each character off the keyboard
        std::size_t total = 0;
        for (char32_t character : characters) {
            keysyms.push_back(keysym_for_character(character));
            auto direct = m_on_keyboard.find(keysyms.back());
            bool on_keyboard = direct != m_on_keyboard.end();
            needed.push_back(on_keyboard ? kNoBorrowedKeysym : keysyms.back());
            total += on_keyboard && direct->second.shift ? 4 : 2;
        }
        take_x_error(m_display);
        std::size_t sent = 0;
        for (std::size_t from = 0; from < keysyms.size();) {
            std::vector<std::uint32_t> carried;
            for (const auto& slot : m_borrowed)
                carried.push_back(static_cast<std::uint32_t>(slot.keysym));
            auto batch = plan_borrow_batch(needed, from, carried);
            if (batch.end == from)
                return std::unexpected(KeyOutputError {
                    KeyOutputErrorKind::NoKey, "the keyboard map has no spare keycode to type with", sent, total });
            map_borrowed(batch.mappings);
            for (std::size_t pos = from; pos < batch.end; ++pos) {
                // Counted from one character's keys to the next one's: the round trip
                // below is part of the interval.
                std::this_thread::sleep_until(m_last_character + kCharacterInterval);
                m_last_character = OutputClock::now();
                ++m_characters_sent;
                std::size_t events = 2;
                if (needed[pos] != kNoBorrowedKeysym) {
                    auto carrier = std::ranges::find(m_borrowed, static_cast<KeySym>(needed[pos]), &Borrowed::keysym);
                    assert(carrier != m_borrowed.end()); // the batch mapped every character it types
                    auto& slot = *carrier;
                    send_key(slot.keycode, true);
                    send_key(slot.keycode, false);
                    slot.last_use = m_last_character;
                    slot.last_character = m_characters_sent;
                } else {
                    events = type_on_keyboard(m_on_keyboard.at(keysyms[pos]));
                }
                XSync(m_display, False);
                if (auto error = take_x_error(m_display))
                    return std::unexpected(KeyOutputError { KeyOutputErrorKind::RequestFailed, *error, sent, total });
                sent += events;
            }
            from = batch.end;
        }
        discard_events();
        return {};
    }

    void end_typing() override
    {
        std::lock_guard lock(m_mutex);
        if (!m_typing)
            return;
        m_typing = false;
        m_on_keyboard.clear();
        auto mapped = std::ranges::find_if(m_borrowed, [](const Borrowed& slot) { return slot.keysym != NoSymbol; });
        if (mapped == m_borrowed.end())
            return;
        m_restore_at = std::ranges::max(m_borrowed, {}, &Borrowed::last_use).last_use + kRestoreSettle;
        if (!m_restorer.joinable())
            m_restorer = std::thread([this] { restore_when_due(); });
        m_wake.notify_all();
    }

private:
    struct OnKeyboard {
        KeyCode keycode;
        bool shift;
    };

    struct Borrowed {
        KeyCode keycode;
        KeySym keysym { NoSymbol };
        OutputClock::time_point last_use {};
        std::uint64_t last_character { 0 }; // m_characters_sent when its last key went
    };

    static KeyOutputError no_key(std::uint32_t virtual_key, std::size_t total)
    {
        return { KeyOutputErrorKind::NoKey, "the keyboard map has no key for virtual key " + hex_code(virtual_key), 0,
                 total };
    }

    // The body of "tobrin-keymap": empties the borrowed keycodes once the restore is
    // due, unless typing took them up again meanwhile.
    void restore_when_due()
    {
        pthread_setname_np(pthread_self(), "tobrin-keymap");
        std::unique_lock lock(m_mutex);
        while (!m_closing) {
            if (!m_restore_at) {
                m_wake.wait(lock);
                continue;
            }
            auto due = *m_restore_at;
            m_wake.wait_until(lock, due, [&] { return m_closing || m_restore_at != due; });
            if (!m_closing && m_restore_at == due && !m_typing) {
                restore_borrowed();
                m_restore_at.reset();
            }
        }
    }

    // Under m_mutex, or once no other thread is left.
    void restore_borrowed()
    {
        bool changed = false;
        for (auto& slot : m_borrowed) {
            if (slot.keysym == NoSymbol)
                continue;
            KeySym empty[2] = { NoSymbol, NoSymbol };
            XChangeKeyboardMapping(m_display, slot.keycode, 2, empty, 1);
            slot.keysym = NoSymbol;
            changed = true;
        }
        if (changed) {
            XSync(m_display, False);
            take_x_error(m_display);
        }
    }

    void send_key(KeyCode keycode, bool down)
    {
        note_synthesized_key(keycode, down);
        XTestFakeKeyEvent(m_display, keycode, down ? True : False, CurrentTime);
    }

    std::size_t type_on_keyboard(const OnKeyboard& key)
    {
        if (key.shift)
            send_key(m_shift, true);
        send_key(key.keycode, true);
        send_key(key.keycode, false);
        if (key.shift)
            send_key(m_shift, false);
        return key.shift ? 4 : 2;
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
        take_x_error(m_display);
    }

    // What the keyboard types as it is now: every character a key gives in the active
    // group, by itself or with Shift, under the locked modifiers (Caps Lock, Num Lock).
    // Those are typed on their own keys; only the rest need borrowed keycodes, whose
    // mapping the focused application has to catch up with.
    void read_keyboard()
    {
        m_on_keyboard.clear();
        m_shift = XKeysymToKeycode(m_display, XK_Shift_L);
        XkbStateRec state {};
        XkbDescPtr xkb = XkbGetMap(m_display, XkbAllClientInfoMask, XkbUseCoreKbd);
        if (xkb && XkbGetState(m_display, XkbUseCoreKbd, &state) == Success) {
            // Without Shift first: a character both ways is typed without.
            for (bool shift : { false, true }) {
                if (shift && m_shift == 0)
                    continue;
                for (int keycode = xkb->min_key_code; keycode <= xkb->max_key_code; ++keycode) {
                    if (is_borrowed(static_cast<KeyCode>(keycode)))
                        continue;
                    unsigned int mods = state.locked_mods | (shift ? ShiftMask : 0);
                    unsigned int consumed = 0;
                    KeySym keysym = NoSymbol;
                    if (!XkbTranslateKeyCode(xkb, static_cast<KeyCode>(keycode), XkbBuildCoreState(mods, state.group),
                                             &consumed, &keysym)
                        || keysym == NoSymbol)
                        continue;
                    m_on_keyboard.try_emplace(static_cast<std::uint32_t>(keysym),
                                              OnKeyboard { static_cast<KeyCode>(keycode), shift });
                }
            }
        }
        if (xkb)
            XkbFreeKeyboard(xkb, 0, True);
        borrow_spare_keycodes();
        m_ping_window = ping_window_of_focus();
        take_x_error(m_display);
    }

    bool is_borrowed(KeyCode keycode) const
    {
        return std::ranges::find(m_borrowed, keycode, &Borrowed::keycode) != m_borrowed.end();
    }

    // Keycodes the map gives no symbol at all: nothing the user types uses them. Ones
    // still mapped from earlier typing stay borrowed as long as the map still holds
    // what we put there.
    void borrow_spare_keycodes()
    {
        int first = 0, last = 0, width = 0;
        XDisplayKeycodes(m_display, &first, &last);
        KeySym* symbols = XGetKeyboardMapping(m_display, static_cast<KeyCode>(first), last - first + 1, &width);
        if (symbols == nullptr) {
            m_borrowed.clear();
            return;
        }
        auto row_of = [&](int keycode) { return symbols + static_cast<std::ptrdiff_t>(keycode - first) * width; };
        auto holds_only = [&](int keycode, KeySym keysym) {
            const KeySym* row = row_of(keycode);
            for (int column = 0; column < width; ++column)
                if (row[column] != (column < 2 ? keysym : NoSymbol))
                    return false;
            return true;
        };
        std::erase_if(m_borrowed, [&](const Borrowed& slot) {
            return slot.keycode < first || slot.keycode > last
                   || !(holds_only(slot.keycode, slot.keysym) || holds_only(slot.keycode, NoSymbol));
        });
        // From the top: the low keycodes are the ones real keyboards send.
        for (int keycode = last; keycode >= first && m_borrowed.size() < kMaxBorrowed; --keycode) {
            const KeySym* row = row_of(keycode);
            if (!is_borrowed(static_cast<KeyCode>(keycode))
                && std::all_of(row, row + width, [](KeySym symbol) { return symbol == NoSymbol; }))
                m_borrowed.push_back({ static_cast<KeyCode>(keycode) });
        }
        XFree(symbols);
    }

    // Makes a batch's mappings, once the focused application has read the keys typed
    // on the keycodes that change. Both levels carry the symbol, so a held Shift does
    // not change what is typed. No round trip before the keys: the server sends every
    // client its MappingNotify before the key events that follow, so the focused
    // application learns the mapping first.
    void map_borrowed(std::span<const BorrowedMapping> mappings)
    {
        if (mappings.empty())
            return;
        std::optional<OutputClock::time_point> settled;
        for (auto mapping : mappings) {
            const auto& slot = m_borrowed[mapping.slot];
            if (slot.keysym != NoSymbol && slot.last_character > m_read_through)
                settled = std::max(settled.value_or(slot.last_use), slot.last_use + kRecycleSettle);
        }
        if (settled && OutputClock::now() < *settled && !focused_window_caught_up(*settled))
            std::this_thread::sleep_until(*settled);
        for (auto mapping : mappings) {
            auto& slot = m_borrowed[mapping.slot];
            KeySym symbols[2] = { mapping.keysym, mapping.keysym };
            XChangeKeyboardMapping(m_display, slot.keycode, 2, symbols, 1);
            slot.keysym = mapping.keysym;
        }
    }

    // Events this connection got: every client hears of each keyboard map change,
    // ours included, and the root window's news while a ping is out. Nothing here
    // needs them; left alone they would pile up in Xlib's queue.
    void discard_events()
    {
        while (XPending(m_display) > 0) {
            XEvent event;
            XNextEvent(m_display, &event);
        }
    }

    // The window that has the keyboard focus, or the nearest of its ancestors that
    // says it answers pings (a toolkit may focus a child of its top-level window).
    // None when the focus is on no window or nothing up the tree answers pings.
    Window ping_window_of_focus()
    {
        Window focus = None;
        int revert = 0;
        XGetInputFocus(m_display, &focus, &revert);
        Window root = DefaultRootWindow(m_display);
        for (Window window = focus; window != None && window != PointerRoot && window != root;) {
            Atom* protocols = nullptr;
            int count = 0;
            if (XGetWMProtocols(m_display, window, &protocols, &count) != 0) {
                bool pings = std::find(protocols, protocols + count, m_net_wm_ping) != protocols + count;
                XFree(protocols);
                if (pings)
                    return window;
            }
            Window parent = None, tree_root = None;
            Window* children = nullptr;
            unsigned int child_count = 0;
            if (XQueryTree(m_display, window, &tree_root, &parent, &children, &child_count) == 0)
                break;
            if (children)
                XFree(children);
            window = parent;
        }
        return None;
    }

    // Pings the focused window and waits for its answer until `limit`. A window
    // answers once it has handled every event before the ping, our keys included, so
    // with the answer it has read them under the map they were typed with. True then;
    // false when the focus moved, the window does not answer pings, or it is late.
    bool focused_window_caught_up(OutputClock::time_point limit)
    {
        if (m_ping_window == None || ping_window_of_focus() != m_ping_window) {
            take_x_error(m_display); // a window that went away meanwhile
            return false;
        }
        Window root = DefaultRootWindow(m_display);
        // The answer goes to the root window, to whoever listens there.
        XSelectInput(m_display, root, SubstructureNotifyMask);
        XEvent ping {};
        ping.xclient.type = ClientMessage;
        ping.xclient.window = m_ping_window;
        ping.xclient.message_type = m_wm_protocols;
        ping.xclient.format = 32;
        ping.xclient.data.l[0] = static_cast<long>(m_net_wm_ping);
        ping.xclient.data.l[1] = static_cast<long>(++m_ping_serial);
        ping.xclient.data.l[2] = static_cast<long>(m_ping_window);
        XSendEvent(m_display, m_ping_window, False, NoEventMask, &ping);
        XFlush(m_display);
        std::uint64_t read_through = m_characters_sent;
        bool answered = false;
        while (!answered) {
            while (!answered && XPending(m_display) > 0) {
                XEvent event;
                XNextEvent(m_display, &event);
                answered = event.type == ClientMessage && event.xclient.message_type == m_wm_protocols
                           && static_cast<Atom>(event.xclient.data.l[0]) == m_net_wm_ping
                           && event.xclient.data.l[1] == m_ping_serial;
            }
            auto left = std::chrono::ceil<std::chrono::milliseconds>(limit - OutputClock::now()).count();
            if (answered || left <= 0)
                break;
            pollfd watched { ConnectionNumber(m_display), POLLIN, 0 };
            ::poll(&watched, 1, static_cast<int>(left));
        }
        XSelectInput(m_display, root, NoEventMask);
        XSync(m_display, False);
        discard_events();
        take_x_error(m_display); // a window that went away meanwhile
        if (answered)
            m_read_through = read_through;
        return answered;
    }

    Display* m_display;
    // The display and everything below; typing holds it for the whole text.
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_closing { false };
    std::optional<OutputClock::time_point> m_restore_at;
    std::thread m_restorer;
    bool m_typing { false };
    std::unordered_map<std::uint32_t, OnKeyboard> m_on_keyboard;
    KeyCode m_shift { 0 };
    std::vector<Borrowed> m_borrowed;
    OutputClock::time_point m_last_character {};
    // Characters typed so far, and how many of them the focused window has surely read.
    std::uint64_t m_characters_sent { 0 };
    std::uint64_t m_read_through { 0 };
    Atom m_wm_protocols { XInternAtom(m_display, "WM_PROTOCOLS", False) };
    Atom m_net_wm_ping { XInternAtom(m_display, "_NET_WM_PING", False) };
    Window m_ping_window { None }; // the focused window as typing began
    long m_ping_serial { 0 };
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
