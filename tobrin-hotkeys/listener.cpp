#include "tobrin-hotkeys/listener.h"

#include "tobrin-base/log.h"
#include "tobrin-base/overloaded.h"

namespace tobrin::hotkeys {

namespace {

constexpr const char* kTarget = "tobrin_hotkeys::listener";

} // namespace

void run_listener(ListenerContext context)
{
    // Closing tells the keyboard hook this subscriber is gone.
    struct CloseOnExit {
        ListenerChannel& channel;
        ~CloseOnExit() { channel.close(); }
    } close_on_exit { *context.channel };
    ShortcutMachine machine(std::move(context.config), context.capture_count, std::move(context.modifier_is_down));
    for (;;) {
        std::optional<ListenerMessage> message;
        if (auto deadline = machine.deadline())
            message = context.channel->receive_until(*deadline);
        else
            message = context.channel->receive();
        auto now = std::chrono::steady_clock::now();

        std::vector<HotkeyEvent> events;
        if (!message) {
            if (context.channel->is_closed())
                return;
            events = machine.on_timer(now);
        } else {
            bool shutdown = false;
            std::visit(base::Overloaded {
                           [&](const KeyInput& input) { events = machine.on_key(input, now); },
                           [&](const HotkeyConfig& config) { events = machine.on_config(config); },
                           [&](SuspendListener) { machine.suspend(); },
                           [&](ResumeListener) { machine.resume(); },
                           [&](ShutdownListener) { shutdown = true; },
                       },
                       *message);
            if (shutdown)
                return;
        }

        if (context.status) {
            std::lock_guard lock(context.status->mutex);
            context.status->state = machine.status_number();
            context.status->held = machine.held();
        }
        for (HotkeyEvent event : events) {
            TOBRIN_LOG_DEBUG(kTarget, "tobrin-hotkeys: {}", hotkey_event_name(event));
            try {
                if (context.callback)
                    context.callback(event);
            } catch (...) {
                TOBRIN_LOG_ERROR(kTarget, "tobrin-hotkeys: event callback panicked on {}", hotkey_event_name(event));
            }
        }
    }
}

} // namespace tobrin::hotkeys
