// A clean-up prompt run on a stored dictation from the history view. The entry keeps
// the text before any clean-up as its raw text, so presets tried one after another all
// start from the same words, never from the previous preset's answer.

#include "app/commands/command_table.h"
#include "app/commands/families.h"
#include "app/core/core.h"
#include "app/history/history_rows.h"
#include "app/text/cleanup.h"
#include "app/text/cleanup_prompts.h"
#include "tobrin-base/log.h"

#include <fmt/format.h>

#include <algorithm>

namespace tobrin::app::commands {

namespace {

constexpr std::string_view kDictationTarget = "tobrin_lib::dictation";
constexpr std::string_view kEntryNotFound = "entry not found";

CommandResult stored_entry_answer(Core& core, std::int64_t id)
{
    auto entry = core.history().get_entry(id);
    if (!entry)
        return refuse(CommandErrorKind::Failed, entry.error().message());
    if (!*entry)
        return refuse(CommandErrorKind::NotFound, kEntryNotFound);
    return json_text(ui_history_entry_value(to_ui_history_entry(**entry, core.history().recordings_folder())));
}

CommandResult run_preset_on_history_entry(CommandCall& call)
{
    auto id = call.args.id("id");
    auto prompt_id = call.args.text("promptId");
    auto& core = *call.core;
    auto entry = core.history().get_entry(id);
    if (!entry)
        return refuse(CommandErrorKind::Failed, entry.error().message());
    if (!*entry)
        return refuse(CommandErrorKind::NotFound, kEntryNotFound);

    // The user's automatic clean-up setting and chosen prompt stay as they are: only
    // this copy runs with the preset.
    auto settings = core.snapshot_settings();
    settings.cleanup.enabled = true;
    settings.cleanup.prompt_id = prompt_id;
    auto prompts = cleanup_prompts(settings.cleanup.custom_prompts);
    if (std::ranges::find(prompts, prompt_id, &CleanupPrompt::id) == prompts.end())
        return refuse(CommandErrorKind::NotFound, fmt::format("unknown preset `{}`", prompt_id));

    std::string source = (*entry)->raw_text.value_or((*entry)->text);
    // No lock is held while the provider answers: the entry may change meanwhile, and
    // the update below writes only the clean-up's own columns.
    auto cleaned = run_cleanup(settings, source);
    if (!cleaned)
        return refuse(CommandErrorKind::Failed, cleaned.error().detail());
    if (cleaned->empty())
        return refuse(CommandErrorKind::Failed, "the clean-up returned no text");

    if (auto stored = core.history().set_entry_cleanup(id, *cleaned, source, prompt_id); !stored)
        return refuse(CommandErrorKind::Failed, stored.error().message());
    TOBRIN_LOG_INFO(kDictationTarget, "history entry {} cleaned up again with `{}`", id, prompt_id);
    emit_history_changed(core.events());
    return stored_entry_answer(core, id);
}

} // namespace

void register_history_preset_commands(CommandTable& table)
{
    table.add({ "run_preset_on_history_entry",
                Shape::Blocking,
                Grant::MainWindow,
                { { "id", ArgType::Id }, { "promptId", ArgType::Text } },
                run_preset_on_history_entry });
}

} // namespace tobrin::app::commands
