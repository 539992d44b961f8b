#include "platform/keyboard_hook.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>
#include <X11/XF86keysym.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <poll.h>
#include <vector>

namespace tobrin::platform {

namespace {

struct SymbolToVirtualKey {
    KeySym symbol;
    std::uint32_t virtual_key;
};

// Base (unshifted) key symbols to the virtual-key codes shortcuts are stored in.
constexpr SymbolToVirtualKey kSymbolTable[] = {
    { XK_BackSpace, 0x08 }, { XK_Tab, 0x09 }, { XK_ISO_Left_Tab, 0x09 }, { XK_Return, 0x0D }, { XK_KP_Enter, 0x0D },
    { XK_Shift_L, 0xA0 }, { XK_Shift_R, 0xA1 }, { XK_Control_L, 0xA2 }, { XK_Control_R, 0xA3 },
    { XK_Alt_L, 0xA4 }, { XK_Meta_L, 0xA4 }, { XK_Alt_R, 0xA5 }, { XK_Meta_R, 0xA5 }, { XK_ISO_Level3_Shift, 0xA5 },
    { XK_Super_L, 0x5B }, { XK_Super_R, 0x5C }, { XK_Menu, 0x5D },
    { XK_Pause, 0x13 }, { XK_Caps_Lock, 0x14 }, { XK_Escape, 0x1B }, { XK_space, 0x20 },
    { XK_Prior, 0x21 }, { XK_Next, 0x22 }, { XK_End, 0x23 }, { XK_Home, 0x24 },
    { XK_Left, 0x25 }, { XK_Up, 0x26 }, { XK_Right, 0x27 }, { XK_Down, 0x28 },
    { XK_Print, 0x2C }, { XK_Insert, 0x2D }, { XK_Delete, 0x2E },
    { XK_KP_0, 0x60 }, { XK_KP_1, 0x61 }, { XK_KP_2, 0x62 }, { XK_KP_3, 0x63 }, { XK_KP_4, 0x64 },
    { XK_KP_5, 0x65 }, { XK_KP_6, 0x66 }, { XK_KP_7, 0x67 }, { XK_KP_8, 0x68 }, { XK_KP_9, 0x69 },
    { XK_KP_Insert, 0x60 }, { XK_KP_End, 0x61 }, { XK_KP_Down, 0x62 }, { XK_KP_Next, 0x63 }, { XK_KP_Left, 0x64 },
    { XK_KP_Begin, 0x65 }, { XK_KP_Right, 0x66 }, { XK_KP_Home, 0x67 }, { XK_KP_Up, 0x68 }, { XK_KP_Prior, 0x69 },
    { XK_KP_Multiply, 0x6A }, { XK_KP_Add, 0x6B }, { XK_KP_Subtract, 0x6D }, { XK_KP_Decimal, 0x6E },
    { XK_KP_Delete, 0x6E }, { XK_KP_Divide, 0x6F },
    { XK_Num_Lock, 0x90 }, { XK_Scroll_Lock, 0x91 },
    { XK_semicolon, 0xBA }, { XK_equal, 0xBB }, { XK_comma, 0xBC }, { XK_minus, 0xBD }, { XK_period, 0xBE },
    { XK_slash, 0xBF }, { XK_grave, 0xC0 }, { XK_bracketleft, 0xDB }, { XK_backslash, 0xDC },
    { XK_bracketright, 0xDD }, { XK_apostrophe, 0xDE },
    { XF86XK_AudioMute, 0xAD }, { XF86XK_AudioLowerVolume, 0xAE }, { XF86XK_AudioRaiseVolume, 0xAF },
    { XF86XK_AudioNext, 0xB0 }, { XF86XK_AudioPrev, 0xB1 }, { XF86XK_AudioStop, 0xB2 }, { XF86XK_AudioPlay, 0xB3 },
};

// Keys no table names; shortcuts cannot use them, the diagnostic still shows them.
constexpr std::uint32_t kUnknownVirtualKey = 0xFF;

std::uint32_t virtual_key_for(KeySym symbol)
{
    if (symbol >= XK_a && symbol <= XK_z)
        return static_cast<std::uint32_t>(symbol - XK_a + 0x41);
    if (symbol >= XK_A && symbol <= XK_Z)
        return static_cast<std::uint32_t>(symbol - XK_A + 0x41);
    if (symbol >= XK_0 && symbol <= XK_9)
        return static_cast<std::uint32_t>(symbol - XK_0 + 0x30);
    if (symbol >= XK_F1 && symbol <= XK_F24)
        return static_cast<std::uint32_t>(symbol - XK_F1 + 0x70);
    for (const auto& entry : kSymbolTable)
        if (entry.symbol == symbol)
            return entry.virtual_key;
    return kUnknownVirtualKey;
}

struct SyntheticNote {
    std::uint32_t keycode;
    bool down;
    std::chrono::steady_clock::time_point expires;
};

constexpr auto kNoteLifetime = std::chrono::milliseconds(500);

std::mutex g_notes_mutex;
std::vector<SyntheticNote> g_notes;

class X11KeyboardHook final : public KeyboardHook {
public:
    X11KeyboardHook(Display* display, int xi_opcode, std::vector<int> xtest_devices)
        : m_display(display)
        , m_xi_opcode(xi_opcode)
        , m_xtest_devices(std::move(xtest_devices))
    {
    }
    ~X11KeyboardHook() override { XCloseDisplay(m_display); }

    void run(const std::function<void(const RawKeyEvent&)>& on_key) override
    {
        for (;;) {
            XEvent event;
            XNextEvent(m_display, &event);
            XGenericEventCookie* cookie = &event.xcookie;
            if (cookie->type != GenericEvent || cookie->extension != m_xi_opcode || !XGetEventData(m_display, cookie))
                continue;
            if (cookie->evtype == XI_RawKeyPress || cookie->evtype == XI_RawKeyRelease) {
                const auto* raw = static_cast<const XIRawEvent*>(cookie->data);
                bool down = cookie->evtype == XI_RawKeyPress;
                auto keycode = static_cast<std::uint32_t>(raw->detail);
                KeySym symbol = XkbKeycodeToKeysym(m_display, static_cast<KeyCode>(keycode), 0, 0);
                bool from_xtest = std::find(m_xtest_devices.begin(), m_xtest_devices.end(), raw->sourceid) != m_xtest_devices.end();
                // Every XTest event shares one device (ours, xdotool's, a remote desktop's);
                // only those we noted ourselves count as injected.
                bool injected = from_xtest && take_synthesized_key(keycode, down);
                on_key(RawKeyEvent { virtual_key_for(symbol), down, injected });
            }
            XFreeEventData(m_display, cookie);
        }
    }

private:
    Display* m_display;
    int m_xi_opcode;
    std::vector<int> m_xtest_devices;
};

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

std::expected<std::unique_ptr<KeyboardHook>, std::string> install_keyboard_hook()
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return std::unexpected(std::string("cannot open the X display"));
    int opcode = 0, first_event = 0, first_error = 0;
    if (!XQueryExtension(display, "XInputExtension", &opcode, &first_event, &first_error)) {
        XCloseDisplay(display);
        return std::unexpected(std::string("the X server has no XInput extension"));
    }
    int major = 2, minor = 1;
    if (XIQueryVersion(display, &major, &minor) != Success) {
        XCloseDisplay(display);
        return std::unexpected(std::string("the X server does not offer XInput 2.1"));
    }
    unsigned char mask_bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(mask_bits, XI_RawKeyPress);
    XISetMask(mask_bits, XI_RawKeyRelease);
    XIEventMask mask { XIAllMasterDevices, static_cast<int>(sizeof(mask_bits)), mask_bits };
    XISelectEvents(display, DefaultRootWindow(display), &mask, 1);
    auto xtest = find_xtest_keyboards(display);
    XSync(display, False);
    return std::make_unique<X11KeyboardHook>(display, opcode, std::move(xtest));
}

void note_synthesized_key(std::uint32_t keycode, bool down)
{
    auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(g_notes_mutex);
    std::erase_if(g_notes, [&](const SyntheticNote& n) { return n.expires < now; });
    g_notes.push_back({ keycode, down, now + kNoteLifetime });
}

bool take_synthesized_key(std::uint32_t keycode, bool down)
{
    auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(g_notes_mutex);
    std::erase_if(g_notes, [&](const SyntheticNote& n) { return n.expires < now; });
    auto found = std::find_if(g_notes.begin(), g_notes.end(),
                              [&](const SyntheticNote& n) { return n.keycode == keycode && n.down == down; });
    if (found == g_notes.end())
        return false;
    g_notes.erase(found);
    return true;
}

bool is_virtual_key_down(std::uint32_t virtual_key)
{
    // One connection for every asking thread, used under a lock: Xlib state is not
    // shared with the hook thread's own connection.
    static std::mutex mutex;
    static Display* display = XOpenDisplay(nullptr);
    std::lock_guard lock(mutex);
    if (!display)
        return true;   // cannot tell: keep what we believe
    char keys[32] = {};
    XQueryKeymap(display, keys);
    for (int keycode = 8; keycode < 256; ++keycode) {
        if (!(static_cast<unsigned char>(keys[keycode / 8]) & (1u << (keycode % 8))))
            continue;
        KeySym symbol = XkbKeycodeToKeysym(display, static_cast<KeyCode>(keycode), 0, 0);
        if (virtual_key_for(symbol) == virtual_key)
            return true;
    }
    return false;
}

} // namespace tobrin::platform
