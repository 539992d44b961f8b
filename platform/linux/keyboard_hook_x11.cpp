/*
 * Reports X11 key presses and releases to a callback as virtual-key codes and marks those this
 * process synthesized. The install function opens a display connection, selects raw key and
 * keymap-change events, and hands the connection to the hook, whose loop names each keycode
 * through a table rebuilt when the keymap changes. Sender and hook meet in a global list of notes
 * under a mutex; a note must be made before its event is sent, or the loop may report that key as
 * typed. The key-state query stands apart and asks the server over a connection of its own.
 */
#include "platform/keyboard_hook.h"
#include "platform/linux/x11_keymap.h"
#include "platform/linux/x11_virtual_keys.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <poll.h>
#include <vector>

namespace tobrin::platform {

namespace {

struct SyntheticNote {
    std::uint32_t keycode;
    bool down;
    std::chrono::steady_clock::time_point expires;
};

// A note made at 0 ms still matches at 500 ms and is dropped by the first call after that, whether
// that call adds a note or takes one.
constexpr auto kNoteLifetime = std::chrono::milliseconds(500);

std::mutex g_notes_mutex;
std::vector<SyntheticNote> g_notes;

class X11KeyboardHook final : public KeyboardHook {
public:
    // Takes ownership of the display, which the destructor closes; the XTest device ids are those
    // present at installation.
    X11KeyboardHook(Display* display, int xi_opcode, int xkb_event_base, std::vector<int> xtest_devices)
        : m_display(display)
        , m_xi_opcode(xi_opcode)
        , m_xkb_event_base(xkb_event_base)
        , m_xtest_devices(std::move(xtest_devices))
    {
    }
    ~X11KeyboardHook() override { XCloseDisplay(m_display); }

    void run(const std::function<void(const RawKeyEvent&)>& on_key) override
    {
        m_virtual_keys = virtual_keys_for_keymap(read_keymap(m_display));
        for (;;) {
            XEvent event;
            XNextEvent(m_display, &event);
            if (is_keymap_change(event)) {
                // A new layout (setxkbmap, a layout switcher) or another keyboard
                // with its own map: read the map again before the keys that follow.
                if (event.type == MappingNotify)
                    XRefreshKeyboardMapping(&event.xmapping);
                m_virtual_keys = virtual_keys_for_keymap(read_keymap(m_display));
                continue;
            }
            XGenericEventCookie* cookie = &event.xcookie;
            // XGetEventData comes last in the condition, so an event skipped here holds no data to
            // release; each one that passes must reach XFreeEventData below.
            if (cookie->type != GenericEvent || cookie->extension != m_xi_opcode || !XGetEventData(m_display, cookie))
                continue;
            if (cookie->evtype == XI_RawKeyPress || cookie->evtype == XI_RawKeyRelease) {
                const auto* raw = static_cast<const XIRawEvent*>(cookie->data);
                bool down = cookie->evtype == XI_RawKeyPress;
                auto keycode = static_cast<std::uint32_t>(raw->detail);
                bool from_xtest = std::find(m_xtest_devices.begin(), m_xtest_devices.end(), raw->sourceid)
                                  != m_xtest_devices.end();
                // Every XTest event shares one device (ours, xdotool's, a remote desktop's);
                // only those we noted ourselves count as injected.
                bool injected = from_xtest && take_synthesized_key(keycode, down);
                on_key(RawKeyEvent { virtual_key_of(keycode, down), down, injected });
            }
            XFreeEventData(m_display, cookie);
        }
    }

private:
    bool is_keymap_change(const XEvent& event) const
    {
        // Modifier and pointer mapping changes leave the table as it is; the loop then drops them
        // because they are not generic events.
        if (event.type == MappingNotify)
            return event.xmapping.request == MappingKeyboard;
        if (m_xkb_event_base < 0 || event.type != m_xkb_event_base)
            return false;
        // XKB delivers its events under one event type, so the subtype has to tell a keymap change
        // from the rest.
        int kind = reinterpret_cast<const XkbAnyEvent*>(&event)->xkb_type;
        return kind == XkbNewKeyboardNotify || kind == XkbMapNotify;
    }

    // A release is named as its press was: the map may have changed in between (a
    // typing tool borrows a spare keycode, a layout switch), and a release under
    // another name would leave its press held for good.
    std::uint32_t virtual_key_of(std::uint32_t keycode, bool down)
    {
        // A keycode beyond the table has no remembered press either; its name comes from the
        // keycode alone, so press and release still agree.
        if (keycode >= m_virtual_keys.size())
            return kUnnamedKeyBase + keycode;
        if (down) {
            m_pressed_as[keycode] = m_virtual_keys[keycode];
            return m_virtual_keys[keycode];
        }
        // If a keycode went down as 0x41 and a layout switch now maps it to 0x51, its release is
        // still reported as 0x41. Without a remembered press, as for a key already held when the
        // loop began, the current map decides.
        std::uint32_t named = m_pressed_as[keycode] != 0 ? m_pressed_as[keycode] : m_virtual_keys[keycode];
        m_pressed_as[keycode] = 0;
        return named;
    }

    Display* m_display;
    int m_xi_opcode;
    int m_xkb_event_base; // -1 without XKB
    std::vector<int> m_xtest_devices;
    VirtualKeyTable m_virtual_keys {};
    VirtualKeyTable m_pressed_as {}; // 0: not held
};

// Collects the ids of slave keyboards because a raw event's `sourceid`, which the loop compares
// with them, names the physical or XTest device behind the master.
std::vector<int> find_xtest_keyboards(Display* display)
{
    std::vector<int> ids;
    int count = 0;
    XIDeviceInfo* devices = XIQueryDevice(display, XIAllDevices, &count);
    for (int i = 0; i < count; ++i)
        if (devices[i].use == XISlaveKeyboard && devices[i].name && std::strstr(devices[i].name, "XTEST"))
            ids.push_back(devices[i].deviceid);
    XIFreeDeviceInfo(devices);
    return ids;
}

} // namespace

std::expected<std::unique_ptr<KeyboardHook>, PlatformError> install_keyboard_hook()
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return std::unexpected(PlatformError(PlatformErrorKind::Unavailable, "cannot open the X display"));
    int opcode = 0, first_event = 0, first_error = 0;
    if (!XQueryExtension(display, "XInputExtension", &opcode, &first_event, &first_error)) {
        XCloseDisplay(display);
        return std::unexpected(PlatformError(PlatformErrorKind::Failed, "the X server has no XInput extension"));
    }
    int major = 2, minor = 1;
    if (XIQueryVersion(display, &major, &minor) != Success) {
        XCloseDisplay(display);
        return std::unexpected(PlatformError(PlatformErrorKind::Failed, "the X server does not offer XInput 2.1"));
    }
    unsigned char mask_bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(mask_bits, XI_RawKeyPress);
    XISetMask(mask_bits, XI_RawKeyRelease);
    // Raw events selected on the root window arrive whichever window has the focus, and without a
    // grab, so applications still get their keys.
    XIEventMask mask { XIAllMasterDevices, static_cast<int>(sizeof(mask_bits)), mask_bits };
    XISelectEvents(display, DefaultRootWindow(display), &mask, 1);
    int xkb_event_base = -1;
    int xkb_opcode = 0, xkb_error_base = 0, xkb_major = XkbMajorVersion, xkb_minor = XkbMinorVersion;
    if (XkbQueryExtension(display, &xkb_opcode, &xkb_event_base, &xkb_error_base, &xkb_major, &xkb_minor)) {
        constexpr unsigned long kChanges = XkbNewKeyboardNotifyMask | XkbMapNotifyMask;
        XkbSelectEvents(display, XkbUseCoreKbd, kChanges, kChanges);
    } else {
        // Restores the -1 that the keymap check reads as "no XKB", whatever the failed query left
        // there; core MappingNotify events still report layout changes then.
        xkb_event_base = -1;
    }
    auto xtest = find_xtest_keyboards(display);
    // Waits until the server has processed the selections, so keys pressed from here on are queued
    // on the connection even before the loop starts reading.
    XSync(display, False);
    return std::make_unique<X11KeyboardHook>(display, opcode, xkb_event_base, std::move(xtest));
}

void note_synthesized_key(std::uint32_t keycode, bool down)
{
    auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(g_notes_mutex);
    // Clearing stale notes here as well keeps the list short when no hook is running to take them.
    std::erase_if(g_notes, [&](const SyntheticNote& n) { return n.expires < now; });
    g_notes.push_back({ keycode, down, now + kNoteLifetime });
}

bool take_synthesized_key(std::uint32_t keycode, bool down)
{
    auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(g_notes_mutex);
    std::erase_if(g_notes, [&](const SyntheticNote& n) { return n.expires < now; });
    // The direction must match too, so a noted press cannot be used up by a release of the same
    // keycode.
    auto found = std::find_if(g_notes.begin(), g_notes.end(),
                              [&](const SyntheticNote& n) { return n.keycode == keycode && n.down == down; });
    if (found == g_notes.end())
        return false;
    // Removes just one note, since each stands for one event: a key sent twice is noted twice and
    // both arrivals are recognised.
    g_notes.erase(found);
    return true;
}

bool is_virtual_key_down(std::uint32_t virtual_key)
{
    // One connection for every asking thread, used under a lock: Xlib state is not
    // shared with the hook thread's own connection.
    static std::mutex mutex;
    // Opened once, on the first call, and kept for later ones; a failed open is kept as well, so
    // every later call then answers true.
    static Display* display = XOpenDisplay(nullptr);
    std::lock_guard lock(mutex);
    if (!display)
        return true; // cannot tell: keep what we believe
    char keys[32] = {};
    XQueryKeymap(display, keys);
    // The server's answer is one bit per keycode, and X keycodes start at 8. Keycode 38, for
    // example, is bit 6 of byte 4.
    for (int keycode = 8; keycode < 256; ++keycode) {
        if (!(static_cast<unsigned char>(keys[keycode / 8]) & (1u << (keycode % 8))))
            continue;
        // Modifiers are the same keys in every layout: the first symbol says which.
        KeySym symbol = XkbKeycodeToKeysym(display, static_cast<KeyCode>(keycode), 0, 0);
        if (virtual_key_for_symbol(static_cast<std::uint32_t>(symbol)) == virtual_key)
            return true;
    }
    return false;
}

} // namespace tobrin::platform
