#pragma once

#include <chrono>
#include <functional>

namespace tobrin::app {

// What background work asks of the windows and the tray. The shell implements it on
// the desktop framework; every call returns at once and is carried out on the main
// thread. Window requests that fail are dropped silently.
class ShellHooks {
public:
    virtual ~ShellHooks() = default;
    // Shows the pill without taking the focus and raises the overlay token, so that a
    // hide scheduled before it does nothing.
    virtual void show_overlay() = 0;
    // Hides the pill after `delay` (plus a short grace) unless it was shown again or a
    // dictation is running by then.
    virtual void schedule_overlay_hide(std::chrono::milliseconds delay) = 0;
    // Runs `task` on the main thread once `delay` has passed: a timeout of the main
    // loop, so that a delayed step holds no thread while it waits. False when the loop
    // has ended and nothing will run.
    virtual bool run_after(std::chrono::milliseconds delay, std::function<void()> task) = 0;
    // Relabels the tray from the recording status and settings now held.
    virtual void refresh_tray() = 0;
    // Brings up the main window, building it first when it was held back.
    virtual void show_main_window() = 0;
    // The dictation thread ended while its channel was still open: shortcuts, the tray
    // and the page can no longer start or stop a dictation. The shell starts a new
    // thread or ends the program; it must not carry on as if nothing happened.
    virtual void dictation_thread_died() = 0;
};

} // namespace tobrin::app
