// The debug view's look at what the keyboard hook sees: a diagnostic thread that
// reports every key as "key-diagnostic", and a snapshot of the hook, the shortcut
// listeners and the shortcut settings.

#include "app/commands/command_table.h"
#include "app/commands/families.h"
#include "app/core/core.h"
#include "app/core/events.h"
#include "app/settings/settings_view.h"
#include "app/settings/ui_settings_json.h"
#include "app/shortcuts/key_diagnostic.h"
#include "app/shortcuts/shortcut_listeners.h"
#include "tobrin-hotkeys/hook.h"

#include <cstdlib>

namespace tobrin::app::commands {

namespace {

CommandResult start_key_diagnostic(CommandCall& call)
{
    // The thread may outlive the call; it must not keep Core alive for the events.
    std::weak_ptr<Core> weak_core = call.core;
    auto started = call.core->key_diagnostic().start([weak_core](const KeyDiagnosticEvent& event) {
        if (auto core = weak_core.lock())
            core->events().emit(kKeyDiagnosticEvent, key_diagnostic_json(event));
    });
    if (!started)
        return refuse(CommandErrorKind::Failed, started.error().message());
    return json_null();
}

CommandResult get_key_diagnostic_status(CommandCall& call)
{
    auto hook = hotkeys::hook_stats();
    auto view = to_ui_settings(call.core->snapshot_settings());
    auto shortcuts = shortcut_status_json(call.core->listeners().snapshot());
    bool running = call.core->key_diagnostic().running();
    const char* no_hotkeys = std::getenv("TOBRIN_NO_HOTKEYS");
    std::string trigger;
    write_ui_trigger_json(view.shortcut, trigger);

    nlohmann::ordered_json status;
    status["running"] = running;
    status["hookInstalled"] = hook.installed;
    status["keysSeen"] = hook.keys_seen;
    status["hotkeysDisabled"] = no_hotkeys && std::string_view(no_hotkeys) == "1";
    // Watching the keyboard needs no permission on an X11 desktop.
    status["permission"] = true;
    status["shortcuts"] = nlohmann::ordered_json::parse(shortcuts);
    status["trigger"] = nlohmann::ordered_json::parse(trigger);
    status["holdDelayMs"] = view.hold_delay_ms;
    status["activationMode"] = view.activation_mode;
    write_recording_state_entry(status, "recording", call.core->recording_status().state);
    return json_text(status);
}

CommandResult stop_key_diagnostic(CommandCall& call)
{
    call.core->key_diagnostic().stop();
    return json_null();
}

} // namespace

void register_key_diagnostic_commands(CommandTable& table)
{
    table.add({ "get_key_diagnostic_status", Shape::InPlace, Grant::MainWindow, {}, get_key_diagnostic_status });
    table.add({ "start_key_diagnostic", Shape::InPlace, Grant::MainWindow, {}, start_key_diagnostic });
    table.add({ "stop_key_diagnostic", Shape::Synchronous, Grant::MainWindow, {}, stop_key_diagnostic });
}

} // namespace tobrin::app::commands
