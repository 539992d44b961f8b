#pragma once

// Recording a new shortcut from the raw key events of the keyboard hook. A capture
// thread subscribes to the hook, decides on each key event, and sends exactly one
// answer: the shortcut in the page's form, or none when nothing was captured. While
// any capture runs every shortcut listener is paused (hotkeys::capture_count), so
// the keys the user presses start no dictation.
//
// One gesture, as ShortcutCapture follows it:
//
//   a modifier goes down  -> held += m, pressed += m
//   another key goes down -> other key; with Escape and nothing held: cancelled;
//                            else the combination of the held families and the key,
//                            taken when it is a valid shortcut
//   the last modifier up  -> exactly one modifier pressed and no other key: that
//                            modifier alone (with its side), taken when valid;
//                            either way the gesture starts over
//
// Invariants:
// 1. held lists each modifier at most once, in the order it went down; pressed lists
//    every modifier that went down since held was last empty.
// 2. Synthesized keys (injected) and key releases of non-modifiers change nothing.
// 3. A candidate the validation refuses is dropped; only the deadline, Escape alone,
//    a cancel or the loss of the hook end a capture without a shortcut.

#include "app/settings/ui_trigger.h"
#include "tobrin-base/channel.h"
#include "tobrin-hotkeys/listener.h"

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace tobrin::app::commands {

inline constexpr std::chrono::seconds kCaptureTimeLimit { 15 };

using CaptureOutcome = std::expected<hotkeys::HotkeyTrigger, hotkeys::HotkeyError>;

class ShortcutCapture {
public:
    // The outcome once this message decides the capture.
    std::optional<CaptureOutcome> feed(const hotkeys::ListenerMessage&);

private:
    std::optional<CaptureOutcome> key_down(const hotkeys::Key&);
    std::optional<CaptureOutcome> modifier_up(hotkeys::Modifier);
    std::optional<CaptureOutcome> all_released();

    std::vector<hotkeys::Modifier> m_held;
    std::vector<hotkeys::Modifier> m_pressed;
    bool m_other_key { false };
};

// "Ok(Modifier(RightAlt))", "Ok(Combo { mods: [Ctrl], key: \"K\" })", "Err(Timeout)".
std::string debug_form(const CaptureOutcome&);

// What the page is answered: the shortcut as the settings would store it, in the
// page's form (Ctrl as LeftCtrl, the logo key as Meta); none for every error.
std::optional<UiTrigger> capture_answer(const CaptureOutcome&);

// The answers of one capture_shortcut call: the capture thread's, or the none that a
// cancel sends first. The waiting call takes the first.
using CaptureAnswers = base::Channel<std::optional<UiTrigger>>;

// The pending call's answer channel, through which cancel_capture_shortcut answers at
// once. A newer call takes the slot over; an older call ending never empties a slot
// that holds the newer call's channel.
class CaptureSlot {
public:
    void fill(std::shared_ptr<CaptureAnswers>);
    void release(const std::shared_ptr<CaptureAnswers>& own);
    // Answers none through the channel held, if any, and empties the slot.
    void cancel();

private:
    std::mutex m_mutex;
    std::shared_ptr<CaptureAnswers> m_pending;
};

using KeySubscriber =
    std::function<std::expected<void, hotkeys::HotkeyError>(std::shared_ptr<hotkeys::ListenerChannel>)>;

// Queues a message on every running shortcut listener.
using ListenerBroadcast = std::function<void(const hotkeys::ListenerMessage&)>;

// The body of a capture thread: subscribes with `subscribe`, decides until `limit` has
// passed, then sends exactly one answer on `answers`, whatever the outcome. Listeners
// are paused from its start until it has let go of the hook: by the capture count, and
// in the order of their own queues by a Suspend sent through `tell_listeners` before
// it subscribes and a Resume after it ends. The count alone is read when a listener
// gets to a key, which may be after the capture decided on that very key and ended.
void run_shortcut_capture(const std::shared_ptr<CaptureAnswers>& answers, const KeySubscriber& subscribe,
                          const ListenerBroadcast& tell_listeners, std::chrono::milliseconds limit);

} // namespace tobrin::app::commands
