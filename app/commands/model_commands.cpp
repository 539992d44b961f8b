// The models view: the list of installed and installable models, removing one,
// adding a Whisper file of the user's own, and the graphics devices Whisper can run
// on. The work is the speech back end's; these bodies add the page's JSON, the
// status events and, for a deletion, the settings.

#include "app/commands/command_services.h"
#include "app/commands/command_table.h"
#include "app/commands/families.h"
#include "app/commands/model_downloads.h"
#include "app/core/core.h"
#include "app/speech/speech_service.h"
#include "tobrin-engine/gpu.h"
#include "tobrin-engine/store_ui.h"

namespace tobrin::app::commands {

namespace {

std::optional<engine::GpuInfo> gpu_in_use(Core& core, const store::Settings& settings)
{
    return core.speech()->resolve_gpu(engine::accelerator_from_settings(settings.use_gpu, settings.gpu_device));
}

nlohmann::ordered_json gpu_value(const engine::GpuInfo& gpu)
{
    nlohmann::ordered_json value;
    value["index"] = gpu.index;
    value["name"] = gpu.name;
    value["integrated"] = gpu.integrated;
    return value;
}

CommandResult list_models(CommandCall& call)
{
    auto gpu = gpu_in_use(*call.core, call.core->snapshot_settings());
    bool dedicated_gpu = gpu && !gpu->integrated;
    std::string rows = "[";
    for (auto model : call.core->speech()->list_models(dedicated_gpu)) {
        // A cancelled download winds down for a while (part files removed, an unpacking
        // ended); the page was told at the cancel that it is not downloading, and the
        // list must not say otherwise meanwhile.
        if (model.status.kind == engine::UiModelStatusKind::Downloading && model_download_winding_down(model.id))
            model.status = engine::UiModelStatus { engine::UiModelStatusKind::NotDownloaded, 0, 0 };
        if (rows.size() > 1)
            rows += ',';
        rows += engine::write_ui_model_json(model);
    }
    rows += ']';
    return rows;
}

CommandResult delete_model(CommandCall& call)
{
    auto id = call.args.text("id");
    Core& core = *call.core;
    note_model_deletion(id);
    if (auto deleted = core.speech()->delete_model(id); !deleted)
        return refuse(CommandErrorKind::Failed, deleted.error().detail());
    announce_model_deleted(core, id);

    // Only the main selection is cleared. A profile keeps naming the model, and its
    // dictation then asks for a model ("no_model") instead of running another engine:
    // the user decides what the profile uses.
    auto change = core.settings().begin_change();
    if (change.old_settings().selected_model_id != id)
        return json_null();
    auto next = change.old_settings();
    next.selected_model_id.reset();
    auto saved = store::save_and_apply_settings(std::move(change), next, core.history(),
                                                *call.services->settings_hooks);
    if (!saved)
        return refuse(CommandErrorKind::Failed, saved.error().message());
    return json_null();
}

CommandResult import_custom_model(CommandCall& call)
{
    auto imported = call.core->speech()->import_model(std::filesystem::path(call.args.text("path")));
    if (!imported)
        return refuse(CommandErrorKind::Failed, imported.error().detail());
    emit_model_status(call.core->events(), imported->id, imported->status);
    return engine::write_ui_model_json(*imported);
}

CommandResult get_accelerator_info(CommandCall& call)
{
    nlohmann::ordered_json info;
    info["devices"] = nlohmann::ordered_json::array();
    for (const auto& gpu : call.core->speech()->list_gpus())
        info["devices"].push_back(gpu_value(gpu));
    auto gpu = gpu_in_use(*call.core, call.core->snapshot_settings());
    info["using"] = gpu ? gpu_value(*gpu) : nlohmann::ordered_json();
    return json_text(info);
}

} // namespace

void register_model_commands(CommandTable& table)
{
    table.add({ "list_models", Shape::Blocking, Grant::MainWindow, {}, list_models });
    table.add({ "delete_model", Shape::Blocking, Grant::MainWindow, { { "id", ArgType::Text } }, delete_model });
    table.add({ "import_custom_model",
                Shape::Blocking,
                Grant::MainWindow,
                { { "path", ArgType::Text } },
                import_custom_model });
    table.add({ "get_accelerator_info", Shape::Blocking, Grant::MainWindow, {}, get_accelerator_info });
}

} // namespace tobrin::app::commands
