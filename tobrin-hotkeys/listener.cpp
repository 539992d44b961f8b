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
    ModifierIsDown modifier_is_down;
    if (context.modifier_is_down) {
        // The system answers for the moment it is asked, and this thread may run well
        // behind the keyboard on a busy machine: a modifier whose release is already
        // on its way here was down when the key being handled was pressed. Only one
        // whose release never came is stale.
        modifier_is_down = [now_down = std::move(context.modifier_is_down),
                            channel = context.channel](Modifier modifier) {
            return now_down(modifier) || channel->any_waiting([&](const ListenerMessage& message) {
                const auto* input = std::get_if<KeyInput>(&message);
                return input && !input->down && !input->injected && input->key.modifier() == modifier;
            });
        };
    }
    ShortcutMachine machine(std::move(context.config), context.capture_count, std::move(modifier_is_down));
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
