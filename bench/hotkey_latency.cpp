// Time from a key press reaching the X server to the shortcut's Start callback.
// Run inside a desktop: scripts/with-desktop build/release/bench/hotkey_latency
#include "bench/figures.h"
#include "tobrin-hotkeys/hook.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

using namespace tobrin::hotkeys;
using Clock = std::chrono::steady_clock;

// Runs the hotkey listener on its own thread and plays the user over an X connection opened here:
// Ctrl stays held while F9 goes down and up once per sample. Each sample runs from just before the
// fake press to the time the callback stamps on Start. The stamps return through a channel, and
// the next press waits for the previous one's stamp, so samples cannot mix.
int main(int argc, char** argv)
{
    int presses = argc > 1 ? std::atoi(argv[1]) : 200;
    if (!std::getenv("DISPLAY")) {
        fmt::print(stderr, "needs an X display (run under scripts/with-desktop)\n");
        return 2;
    }
    XInitThreads();
    auto channel = std::make_shared<ListenerChannel>();
    if (auto registered = register_key_sender(channel); !registered) {
        fmt::print(stderr, "{}\n", registered.error().message());
        return 1;
    }
    auto config = validate_hotkey_config({ "Escape", ComboTrigger { { Modifier::Ctrl }, "F9" }, 600, false, false },
                                         false);
    tobrin::base::Channel<Clock::time_point> started;
    ListenerContext context { channel, *config,
                              [&](HotkeyEvent e) {
                                  // Stamped here, on the callback's side, so the main thread's
                                  // wake-up is not counted; other events leave no stamp for a
                                  // later press to pick up.
                                  if (e == HotkeyEvent::Start)
                                      started.send(Clock::now());
                              },
                              nullptr, nullptr,
                              // The check the program uses: the X server's own idea of which keys are down.
                              modifier_is_physically_down };
    std::thread listener([&] { run_listener(std::move(context)); });

    Display* display = XOpenDisplay(nullptr);
    KeyCode ctrl = XKeysymToKeycode(display, XK_Control_L);
    KeyCode f9 = XKeysymToKeycode(display, XK_F9);
    XTestFakeKeyEvent(display, ctrl, True, 0);
    XSync(display, False);
    std::vector<double> latencies_ms;
    for (int i = 0; i < presses; ++i) {
        auto sent = Clock::now();
        XTestFakeKeyEvent(display, f9, True, 0);
        // Pushes the buffered event out to the server; without it the wait below could start with
        // the press still unsent.
        XSync(display, False);
        auto at = started.receive_for(std::chrono::seconds(5));
        if (!at) {
            fmt::print(stderr, "press {} produced no Start\n", i);
            return 1;
        }
        latencies_ms.push_back(std::chrono::duration<double, std::milli>(*at - sent).count());
        XTestFakeKeyEvent(display, f9, False, 0);
        XSync(display, False);
    }
    // The server would otherwise go on seeing Ctrl as held.
    XTestFakeKeyEvent(display, ctrl, False, 0);
    XSync(display, False);
    XCloseDisplay(display);
    channel->send(ShutdownListener {});
    listener.join();

    tobrin::bench::print_figure("key press to shortcut Start", "ms", { tobrin::bench::GoalKind::ValueAtMost, 10.0 },
                                latencies_ms);
    std::sort(latencies_ms.begin(), latencies_ms.end());
    // Needs the sorted order and rounds the index down: with 200 samples, 0.5 gives 99.5, so index
    // 99, and 0.99 gives 197.01, so index 197.
    auto at_fraction = [&](double f) { return latencies_ms[static_cast<std::size_t>(f * (latencies_ms.size() - 1))]; };
    fmt::print("key press to Start over {} presses: median {:.3f} ms, p99 {:.3f} ms, max {:.3f} ms\n", presses,
               at_fraction(0.5), at_fraction(0.99), latencies_ms.back());
    return 0;
}
