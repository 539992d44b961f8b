// The page's buttons for what the main shortcut does, and the microphone choice. The
// dictation commands only queue a message for the dictation thread and answer at
// once: what follows reaches the page as "recording-state", "audio-level" and
// "notice" events, never through the answer.

#include "app/commands/command_services.h"
#include "app/commands/command_table.h"
#include "app/commands/families.h"
#include "app/core/core.h"
#include "tobrin-audio/capture.h"

namespace tobrin::app::commands {

namespace {

CommandResult send(CommandCall& call, const DictationCommand& command)
{
    // Whether it starts, stops or cancels anything is the dictation thread's decision,
    // exactly as for the same event from the shortcut.
    call.core->send_dictation_command(command);
    return json_null();
}

CommandResult list_input_devices(CommandCall& call)
{
    auto devices = audio::list_input_devices(*call.services->audio_host);
    if (!devices)
        return refuse(CommandErrorKind::Failed, devices.error().message());
    auto list = nlohmann::ordered_json::array();
    for (const auto& device : *devices) {
        nlohmann::ordered_json item;
        item["id"] = device.id; // "pulse:" and the source's name; opaque to the page
        item["name"] = device.name;
        item["isDefault"] = device.is_default;
        list.push_back(std::move(item));
    }
    return json_text(list);
}

} // namespace

void register_recording_commands(CommandTable& table)
{
    table.add({ "start_recording", Shape::Synchronous, Grant::MainWindow, {}, [](CommandCall& call) {
                   return send(call, StartDictation { 0 });
               } });
    table.add({ "stop_recording", Shape::Synchronous, Grant::MainWindow, {}, [](CommandCall& call) {
                   return send(call, StopDictation {});
               } });
    table.add({ "cancel_recording", Shape::Synchronous, Grant::MainWindowAndPill, {}, [](CommandCall& call) {
                   return send(call, CancelDictation {});
               } });
    table.add({ "start_mic_test",
                Shape::Synchronous,
                Grant::MainWindow,
                { { "deviceId", ArgType::OptionalText } },
                [](CommandCall& call) { return send(call, MicTest { call.args.optional_text("deviceId") }); } });
    table.add({ "list_input_devices", Shape::Blocking, Grant::MainWindow, {}, list_input_devices });
}

} // namespace tobrin::app::commands
