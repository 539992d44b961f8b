// The settings pages' road to the stored settings, and the two permissions the page
// asks about. On this desktop neither permission is something the user grants in a
// system dialog: the microphone is whatever the sound server lets us open (Core
// learns it the first time the dictation side opens one), and watching the keyboard
// and synthesizing keys on X11 need no permission at all.

#include "app/commands/command_services.h"
#include "app/commands/command_table.h"
#include "app/commands/families.h"
#include "app/core/core.h"
#include "app/settings/settings_patch.h"
#include "app/settings/settings_view.h"
#include "app/settings/ui_settings_json.h"
#include "app/shortcuts/shortcut_listeners.h"

#include <fmt/format.h>

namespace tobrin::app::commands {

namespace {

constexpr std::string_view kGranted = "granted";
constexpr std::string_view kDenied = "denied";

CommandResult update_settings(CommandCall& call)
{
    // The writer lock is held from the snapshot the patch is laid over until the new
    // record is saved and applied: two changes that overlap run one after the other,
    // and the second starts from the first one's result instead of reverting it.
    auto change = call.core->settings().begin_change();
    auto next = apply_settings_patch(change.old_settings(), call.args.value("patch"));
    if (!next)
        return refuse(CommandErrorKind::InvalidArgs, next.error().message());
    // A portable copy travels on a stick: it never registers itself to start at login.
    if (call.services->portable_dir)
        next->start_at_login = false;
    auto saved = store::save_and_apply_settings(std::move(change), *next, call.core->history(),
                                                *call.services->settings_hooks);
    if (!saved)
        return refuse(CommandErrorKind::Failed, saved.error().message());
    return ui_settings_json(to_ui_settings(*next));
}

std::string_view microphone_permission(const Core& core)
{
    // Unknown until a microphone was opened: nothing stands in the way that we know of.
    return core.microphone_access() == std::optional(false) ? kDenied : kGranted;
}

CommandResult get_permissions(CommandCall& call)
{
    nlohmann::ordered_json permissions;
    permissions["microphone"] = microphone_permission(*call.core);
    permissions["accessibility"] = kGranted;
    return json_text(permissions);
}

CommandResult request_permission(CommandCall& call)
{
    auto kind = call.args.text("kind");
    if (kind == "microphone")
        return json_text(microphone_permission(*call.core));
    if (kind == "accessibility") {
        // Asking again is how the page retries the shortcuts after a failure.
        apply_shortcuts(call.core->listeners(), call.services->shortcut_host);
        return json_text(kGranted);
    }
    return refuse(CommandErrorKind::NotFound, fmt::format("unknown permission `{}`", kind));
}

} // namespace

void register_settings_commands(CommandTable& table)
{
    table.add(
        { "update_settings", Shape::Blocking, Grant::MainWindow, { { "patch", ArgType::Any } }, update_settings });
    table.add({ "get_permissions", Shape::Synchronous, Grant::MainWindow, {}, get_permissions });
    table.add(
        { "request_permission", Shape::Task, Grant::MainWindow, { { "kind", ArgType::Text } }, request_permission });
}

} // namespace tobrin::app::commands
