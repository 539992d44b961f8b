#pragma once

#include "tobrin-hotkeys/listener.h"

#include <atomic>
#include <memory>

namespace tobrin::hotkeys {

// Running shortcut captures; every listener counts as paused while this is above zero.
std::atomic<int>& capture_count();

// A capture starting: counts it and keeps its channel so that it can be cancelled;
// a channel left there by an earlier capture is dropped.
void begin_shortcut_capture(std::shared_ptr<ListenerChannel>);

// Sends Shutdown to the running capture, which then ends as cancelled.
void cancel_shortcut_capture();

// Called by the capture when it finishes, whatever the outcome, with the channel it
// began with. The slot is emptied only while it still holds that channel: a newer
// capture's channel stays, so that a cancel still reaches the newer capture.
void end_shortcut_capture(const std::shared_ptr<ListenerChannel>& own);

} // namespace tobrin::hotkeys
