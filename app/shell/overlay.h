#pragma once

// The pill: placing and showing it without taking the focus, the part of it that
// takes clicks, the delayed hide, and the delayed return from an error to idle.
//
// Ordering: every show and every effective hide raises Core's overlay token.
// 1. A show raises the token on its caller's thread, at once, so that a hide its
//    caller schedules right after it already sees the new value; the window work is
//    posted to the main thread and done only if no other show or hide came since.
// 2. A delayed hide notes the token when it is scheduled. When its time is up a
//    timeout of the main loop runs one step that checks the state and raises the
//    token from the noted value in a single compare-and-raise, and hides only if that
//    succeeded: a show that raised the token in between, on any thread, always wins.
// 3. The clickable zone is the pill's own rectangle for the current style, state and
//    live text; it is recomputed on the main thread whenever one of them changes
//    while the pill is shown, so no polling runs.

#include "app/core/recording_status.h"
#include "app/shell/pill_geometry.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace tobrin::app {

class Core;

struct PillMonitor {
    PixelRect work_area; // physical pixels
    double scale { 1 };
};

struct PillFrame {
    int width { 0 }; // physical pixels
    int height { 0 };
    double scale { 1 };
};

// The pill window as the overlay drives it. exists() may be called from any thread,
// everything else only on the main thread. Failed requests are ignored.
class PillWindow {
public:
    virtual ~PillWindow() = default;
    virtual bool exists() = 0;
    // The monitor under the pointer, else the primary one; none when neither is known.
    virtual std::optional<PillMonitor> monitor() = 0;
    virtual void set_logical_size(double width, double height) = 0;
    virtual void set_position(int x, int y) = 0;
    virtual std::optional<PillFrame> frame() = 0;
    // The web view inside the window, apart from the window itself; a hidden web view
    // also lowers its memory use.
    virtual void set_webview_visible(bool) = 0;
    // Clicks are taken inside `zone` (window coordinates, physical pixels) and pass
    // through to the windows beneath everywhere else.
    virtual void set_input_zone(const PixelRect& zone) = 0;
    // Shows the window without giving it the keyboard focus; the visibility the
    // system then reports.
    virtual bool show_without_focus() = 0;
    virtual void hide() = 0;
};

// Queues a task for the main thread without waiting for it; false once the loop ended.
using PostToMain = std::function<bool(std::function<void()>)>;
// The same, for a task due once the delay has passed (a timeout of the main loop).
using PostToMainAfter = std::function<bool(std::chrono::milliseconds, std::function<void()>)>;

inline constexpr std::chrono::milliseconds kPillHideGrace { 250 };

class Overlay : public std::enable_shared_from_this<Overlay> {
public:
    Overlay(std::shared_ptr<PillWindow>, PostToMain, PostToMainAfter,
            std::chrono::milliseconds hide_grace = kPillHideGrace);

    // Once Core exists; the overlay keeps no counted reference of its own.
    void attach(std::weak_ptr<Core>);

    // Places and shows the pill on the monitor under the pointer. Nothing happens
    // when the position setting is hidden or the window does not exist.
    void show();
    // Hides the pill after `delay` plus the grace, unless it was shown again or a
    // dictation is under way by then. A timeout of the main loop: no thread waits.
    void schedule_hide(std::chrono::milliseconds delay);

    // From the "live-text" events: whether the page now shows live text.
    void note_live_text(bool present);
    // The style, state or live text may have changed: the clickable zone follows.
    void refresh_zone();

private:
    // Main-thread steps.
    void show_now(std::uint64_t token);
    void hide_now(std::uint64_t token);
    void apply_zone();

    std::shared_ptr<PillWindow> m_window;
    PostToMain m_post;
    PostToMainAfter m_post_after;
    std::chrono::milliseconds m_hide_grace;
    std::weak_ptr<Core> m_core;
    std::atomic<bool> m_live_text { false };
    std::atomic<bool> m_zone_refresh_queued { false };
    // Main thread only.
    bool m_shown { false };
    std::optional<PixelRect> m_zone;
};

} // namespace tobrin::app
