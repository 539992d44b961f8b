#pragma once

#include "tobrin-base/channel.h"
#include "tobrin-hotkeys/machine.h"

#include <functional>
#include <memory>
#include <mutex>
#include <variant>

namespace tobrin::hotkeys {

struct SuspendListener { };
struct ResumeListener { };
struct ShutdownListener { };
using ListenerMessage = std::variant<KeyInput, HotkeyConfig, SuspendListener, ResumeListener, ShutdownListener>;
using ListenerChannel = base::Channel<ListenerMessage>;

// What the key diagnostic reads of a running listener.
struct ListenerStatus {
    std::mutex mutex;
    std::uint8_t state { 0 }; // MachineState number, or kPausedStatus
    std::vector<Key> held;
};

using HotkeyCallback = std::function<void(HotkeyEvent)>;

struct ListenerContext {
    std::shared_ptr<ListenerChannel> channel;
    ValidHotkeyConfig config;
    HotkeyCallback callback;
    std::shared_ptr<ListenerStatus> status;
    const std::atomic<int>* capture_count { nullptr };
    ModifierIsDown modifier_is_down;
};

// The body of a `tobrin-hotkeys` thread. Returns on Shutdown or once the channel is
// closed and drained; a callback that throws is logged and the listener goes on.
void run_listener(ListenerContext);

} // namespace tobrin::hotkeys
