// Short commands that read or nudge the running program: each takes at most one lock
// of Core, for a copy, or sends one message; the tray's status is what the tray watch knows.

#include "app/commands/command_services.h"
#include "app/commands/command_table.h"
#include "app/commands/families.h"
#include "app/commands/update_commands.h"
#include "app/core/core.h"
#include "app/core/events.h"
#include "app/settings/settings_view.h"
#include "app/settings/ui_settings_json.h"
#include "app/speech/speech_service.h"
#include "tobrin-base/utf8.h"
#include "tobrin-engine/gpu.h"

namespace tobrin::app::commands {

namespace {

CommandResult get_settings(CommandCall& call)
{
    return ui_settings_json(to_ui_settings(call.core->snapshot_settings()));
}

CommandResult get_app_info(CommandCall& call)
{
    auto settings = call.core->snapshot_settings();
    nlohmann::ordered_json info;
    info["version"] = call.services->version;
    info["platform"] = "linux";
    info["dataDir"] = base::utf8_lossy(call.core->data_dir().native());
    // The CPU has no name to show, whatever GPUs the machine has.
    std::optional<engine::GpuInfo> gpu;
    if (settings.use_gpu)
        gpu = call.core->speech()->resolve_gpu(engine::accelerator_from_settings(true, settings.gpu_device));
    info["gpuName"] = gpu ? nlohmann::ordered_json(gpu->name) : nlohmann::ordered_json(nullptr);
    info["portable"] = call.services->portable_dir.has_value();
    info["updates"] = updates_possible(call.services->updates.config);
    info["waylandNotice"] = wayland_notice_due(call.services->wayland_session, call.core->data_dir());
    return json_text(info);
}

CommandResult get_recording_state(CommandCall& call)
{
    return write_recording_status_json(call.core->recording_status());
}

CommandResult open_data_folder(CommandCall& call)
{
    if (auto opened = call.services->open_path(call.core->data_dir()); !opened)
        return std::unexpected(std::move(opened.error()));
    return json_null();
}

CommandResult stop_mic_test(CommandCall& call)
{
    call.core->send_dictation_command(MicTestStop {});
    return json_null();
}

// What the tray watch knows now (it follows the bus on the main loop); the page then
// follows "tray-status-changed".
CommandResult get_tray_status(CommandCall& call)
{
    bool present = !call.services->tray_host_present || call.services->tray_host_present();
    return write_tray_status_json(present ? TrayHost::Present : TrayHost::Absent);
}

CommandResult dismiss_wayland_notice_command(CommandCall& call)
{
    if (auto dismissed = dismiss_wayland_notice(call.core->data_dir()); !dismissed)
        return std::unexpected(std::move(dismissed.error()));
    return json_null();
}

CommandResult quit_app(CommandCall& call)
{
    if (call.services->quit)
        call.services->quit();
    return json_null();
}

} // namespace

void register_info_commands(CommandTable& table)
{
    table.add({ "get_settings", Shape::Synchronous, Grant::MainWindowAndPill, {}, get_settings });
    table.add({ "get_app_info", Shape::InPlace, Grant::MainWindow, {}, get_app_info });
    table.add({ "get_recording_state", Shape::InPlace, Grant::MainWindowAndPill, {}, get_recording_state });
    table.add({ "open_data_folder", Shape::InPlace, Grant::MainWindow, {}, open_data_folder });
    table.add({ "stop_mic_test", Shape::InPlace, Grant::MainWindow, {}, stop_mic_test });
    table.add({ "get_tray_status", Shape::Blocking, Grant::MainWindow, {}, get_tray_status });
    table.add({ "quit_app", Shape::InPlace, Grant::MainWindow, {}, quit_app });
    table.add({ "dismiss_wayland_notice", Shape::InPlace, Grant::MainWindow, {}, dismiss_wayland_notice_command });
}

} // namespace tobrin::app::commands
