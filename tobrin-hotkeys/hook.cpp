/*
 * Runs one keyboard hook on its own thread and passes each key to the subscribed channels. The
 * first register_key_sender starts the thread and waits until it reports the installation; later
 * calls just add a subscriber. From then on deliver translates each raw event and drops channels
 * that refuse it. When the thread ends, HookThreadEnd clears the installed flag, so the next
 * registration starts a new hook, and the old subscribers stay in the list. Separate mutexes guard
 * start-up, the end handler and the subscribers, and no function here holds two at once.
 */
#include "tobrin-hotkeys/hook.h"

#include "platform/keyboard_hook.h"
#include "tobrin-base/thread.h"

#include <fmt/format.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>

namespace tobrin::hotkeys {

namespace {

// Guards g_hook_installed and is held for the whole start-up, so two simultaneous first
// registrations cannot start two hooks.
std::mutex g_start_mutex;
bool g_hook_installed = false;
std::atomic<std::uint64_t> g_keys_seen { 0 };

std::mutex g_end_mutex;
std::function<void()> g_on_end;

// Lives on the hook thread's stack, so it tells however the thread ends: by returning
// or by an exception on its way to the thread's panic handler.
struct HookThreadEnd {
    ~HookThreadEnd()
    {
        bool was_installed;
        {
            std::lock_guard lock(g_start_mutex);
            was_installed = std::exchange(g_hook_installed, false);
        }
        // After a failed installation the flag was not set; register_key_sender reports that
        // error, so the end handler stays silent.
        if (!was_installed)
            return;
        std::function<void()> on_end;
        {
            std::lock_guard lock(g_end_mutex);
            // Copied so that the handler runs with no lock held; it may then set another handler
            // or register again without deadlock.
            on_end = g_on_end;
        }
        if (on_end)
            on_end();
    }
};

std::mutex g_subscribers_mutex;
std::vector<std::shared_ptr<ListenerChannel>> g_subscribers;

void deliver(const platform::RawKeyEvent& raw)
{
    KeyInput input { key_for_virtual_key(raw.virtual_key), raw.down, raw.injected };
    // Opt-in and to standard error only: it shows every key typed on the desktop,
    // passwords included, so it never goes to the log file.
    if (std::getenv("TOBRIN_HOTKEYS_TRACE"))
        std::fprintf(stderr, "trace key %s\n", debug_form(input).c_str());
    g_keys_seen.fetch_add(1, std::memory_order_relaxed);
    std::lock_guard lock(g_subscribers_mutex);
    // A send returning false ends the subscription; subscribers make no separate call to leave.
    std::erase_if(g_subscribers,
                  [&](const std::shared_ptr<ListenerChannel>& channel) { return !channel->send(input); });
}

// The body of `tobrin-hotkeys-hook`.
void run_keyboard_hook(const std::shared_ptr<base::Channel<std::expected<void, HotkeyError>>>& ready)
{
    auto hook = platform::install_keyboard_hook();
    if (!hook) {
        ready->send(std::unexpected(HotkeyError(HotkeyError::Kind::Backend, hook.error().detail())));
        return;
    }
    // Sent before run, because register_key_sender waits for this message with g_start_mutex held
    // and run keeps the thread busy delivering keys.
    ready->send({});
    (*hook)->run(deliver);
}

} // namespace

Key key_for_virtual_key(std::uint32_t vk)
{
    using K = Key::Kind;
    switch (vk) {
    case 0x08: return Key::named(K::Backspace);
    case 0x09: return Key::named(K::Tab);
    case 0x0D: return Key::named(K::Enter);
    // The side-less codes 0x10 to 0x12 count as the left key, so 0x10 and 0xA0 both give
    // LeftShift.
    case 0x10: return Key::mod(Modifier::LeftShift);
    case 0x11: return Key::mod(Modifier::LeftCtrl);
    case 0x12: return Key::mod(Modifier::LeftAlt);
    case 0x14: return Key::named(K::CapsLock);
    case 0x1B: return Key::named(K::Escape);
    case 0x20: return Key::named(K::Space);
    case 0x21: return Key::named(K::PageUp);
    case 0x22: return Key::named(K::PageDown);
    case 0x23: return Key::named(K::End);
    case 0x24: return Key::named(K::Home);
    case 0x25: return Key::named(K::Left);
    case 0x26: return Key::named(K::Up);
    case 0x27: return Key::named(K::Right);
    case 0x28: return Key::named(K::Down);
    case 0x2D: return Key::named(K::Insert);
    case 0x2E: return Key::named(K::Delete);
    case 0x5B: return Key::mod(Modifier::LeftCmd);
    case 0x5C: return Key::mod(Modifier::RightCmd);
    case 0xA0: return Key::mod(Modifier::LeftShift);
    case 0xA1: return Key::mod(Modifier::RightShift);
    case 0xA2: return Key::mod(Modifier::LeftCtrl);
    case 0xA3: return Key::mod(Modifier::RightCtrl);
    case 0xA4: return Key::mod(Modifier::LeftAlt);
    case 0xA5: return Key::mod(Modifier::RightAlt);
    case 0xBA: return Key::character(';');
    case 0xBB: return Key::character('=');
    case 0xBC: return Key::character(',');
    case 0xBD: return Key::character('-');
    case 0xBE: return Key::character('.');
    case 0xBF: return Key::character('/');
    case 0xC0: return Key::character('`');
    case 0xDB: return Key::character('[');
    case 0xDC: return Key::character('\\');
    case 0xDD: return Key::character(']');
    case 0xDE: return Key::character('\'');
    default: break;
    }
    // For digits and letters the virtual-key code equals the ASCII code of the digit or capital:
    // 0x4B is 'K'. parse_key_name also yields capitals, so the keys compare equal.
    if ((vk >= 0x30 && vk <= 0x39) || (vk >= 0x41 && vk <= 0x5A))
        return Key::character(static_cast<char32_t>(vk));
    // 0x70 gives 1 for F1 and 0x87 gives 24 for F24.
    if (vk >= 0x70 && vk <= 0x87)
        return Key::function(static_cast<std::uint8_t>(vk - 0x6F));
    return Key::other(vk);
}

std::expected<void, HotkeyError> register_key_sender(std::shared_ptr<ListenerChannel> sender)
{
    {
        std::lock_guard lock(g_start_mutex);
        if (!g_hook_installed) {
            auto ready = std::make_shared<base::Channel<std::expected<void, HotkeyError>>>();
            std::thread thread;
            try {
                thread = base::spawn_thread("tobrin-hotkeys-hook", [ready] {
                    HookThreadEnd end;
                    run_keyboard_hook(ready);
                    ready->close();
                });
            } catch (const std::system_error& error) {
                return std::unexpected(
                    HotkeyError(HotkeyError::Kind::Backend, fmt::format("cannot spawn hook thread: {}", error.what())));
            }
            thread.detach();
            auto outcome = ready->receive();
            // Two levels of failure: an empty outcome means the channel closed without a message,
            // while an error inside it comes from the installation.
            if (!outcome)
                return std::unexpected(HotkeyError(HotkeyError::Kind::Backend, "hook thread exited"));
            if (!*outcome)
                return std::unexpected(outcome->error());
            // Set before the lock is released. A hook thread that ends right after reporting
            // success waits for this lock in HookThreadEnd, so it finds the flag set and can clear
            // it.
            g_hook_installed = true;
        }
    }
    // A failed start has returned by now, which leaves its sender out. Keys that arrive between
    // the installation and this point do not reach the new sender.
    std::lock_guard lock(g_subscribers_mutex);
    g_subscribers.push_back(std::move(sender));
    return {};
}

void set_hook_end_handler(std::function<void()> handler)
{
    std::lock_guard lock(g_end_mutex);
    g_on_end = std::move(handler);
}

std::expected<std::shared_ptr<ListenerChannel>, HotkeyError> subscribe_keys()
{
    auto channel = std::make_shared<ListenerChannel>();
    if (auto registered = register_key_sender(channel); !registered)
        return std::unexpected(registered.error());
    return channel;
}

bool modifier_is_physically_down(Modifier m)
{
    switch (m) {
    case Modifier::LeftCtrl: return platform::is_virtual_key_down(0xA2);
    case Modifier::RightCtrl: return platform::is_virtual_key_down(0xA3);
    case Modifier::LeftAlt: return platform::is_virtual_key_down(0xA4);
    case Modifier::RightAlt: return platform::is_virtual_key_down(0xA5);
    case Modifier::LeftShift: return platform::is_virtual_key_down(0xA0);
    case Modifier::RightShift: return platform::is_virtual_key_down(0xA1);
    case Modifier::LeftCmd: return platform::is_virtual_key_down(0x5B);
    case Modifier::RightCmd: return platform::is_virtual_key_down(0x5C);
    default: return true; // side-less and Fn never come from the keyboard
    }
}

HookStats hook_stats()
{
    // Waits while a start is in progress, so the flag is not read halfway.
    std::lock_guard lock(g_start_mutex);
    return { g_hook_installed, g_keys_seen.load() };
}

} // namespace tobrin::hotkeys
