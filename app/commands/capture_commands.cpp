// Recording a new shortcut for the settings page: capture_shortcut waits on the
// blocking pool for the capture thread's answer (or the cancel's), and
// cancel_capture_shortcut ends a pending capture at once.

#include "app/commands/command_services.h"
#include "app/commands/command_table.h"
#include "app/commands/families.h"
#include "app/commands/shortcut_capture.h"
#include "app/core/core.h"
#include "app/settings/ui_settings_json.h"
#include "app/shortcuts/shortcut_listeners.h"
#include "tobrin-base/detached_thread.h"
#include "tobrin-base/log.h"
#include "tobrin-base/thread.h"
#include "tobrin-hotkeys/capture.h"

#include <system_error>

namespace tobrin::app::commands {

namespace {

constexpr std::string_view kTarget = "tobrin_lib::commands";

CommandResult capture_shortcut(CommandCall& call)
{
    auto answers = std::make_shared<CaptureAnswers>();
    auto& slot = *call.services->capture_slot;
    slot.fill(answers);
    // The thread may outlive the call; it must not keep Core alive for the listeners.
    std::weak_ptr<Core> weak_core = call.core;
    ListenerBroadcast tell_listeners = [weak_core](const hotkeys::ListenerMessage& message) {
        if (auto core = weak_core.lock())
            core->listeners().send_to_all(message);
    };
    auto started = base::start_detached_thread("tobrin-capture",
                                               [answers, subscribe = call.services->subscribe_keys, tell_listeners,
                                                limit = call.services->capture_time_limit] {
                                                   try {
                                                       run_shortcut_capture(answers, subscribe, tell_listeners, limit);
                                                   } catch (...) {
                                                       // The call waits for an answer: it gets none rather than waiting forever.
                                                       answers->send(std::nullopt);
                                                       throw;
                                                   }
                                               });
    if (!started) {
        TOBRIN_LOG_WARN(kTarget, "shortcut capture not started: {}", started.error().detail());
        answers->send(std::nullopt);
    }
    // The first answer counts: the capture's own, or the none of a cancel.
    auto answer = answers->receive();
    slot.release(answers);
    if (!answer || !*answer)
        return json_null();
    std::string json;
    write_ui_trigger_json(**answer, json);
    return json;
}

CommandResult cancel_capture_shortcut(CommandCall& call)
{
    // The waiting call answers null now; the capture thread reads its Shutdown next and
    // lets the listeners resume.
    call.services->capture_slot->cancel();
    hotkeys::cancel_shortcut_capture();
    return json_null();
}

} // namespace

void register_capture_commands(CommandTable& table)
{
    table.add({ "capture_shortcut", Shape::Blocking, Grant::MainWindow, {}, capture_shortcut });
    table.add({ "cancel_capture_shortcut", Shape::InPlace, Grant::MainWindow, {}, cancel_capture_shortcut });
}

} // namespace tobrin::app::commands
