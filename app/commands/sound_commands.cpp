// The sound settings: hearing the feedback sounds, and replacing the start, stop and
// cancel sounds with files of the user's own. The sounds are played by the sound
// thread; checking, installing and removing the user's files is apply_custom_sound's.

#include "app/commands/command_services.h"
#include "app/commands/command_table.h"
#include "app/commands/families.h"
#include "app/core/core.h"
#include "app/dictation/feedback_sounds.h"
#include "app/settings/settings_view.h"
#include "app/settings/ui_settings_json.h"

#include <fmt/format.h>

namespace tobrin::app::commands {

namespace {

// Both play whether or not feedback sounds are switched on: the user asked to hear one.
CommandResult play(CommandCall& call, audio::SoundKind kind)
{
    audio::send_play_sound(call.core->sound_sender(), kind, call.core->snapshot_settings().sound_volume);
    return json_null();
}

CommandResult preview_sound(CommandCall& call)
{
    auto name = call.args.text("kind");
    auto kind = audio::replaceable_sound_kind(name);
    if (!kind)
        return refuse(CommandErrorKind::NotFound, fmt::format("unknown sound `{}`", name));
    return play(call, *kind);
}

CommandResult change_custom_sound(CommandCall& call, const std::optional<std::filesystem::path>& path)
{
    auto saved = apply_custom_sound(*call.services->sound_host, call.args.text("kind"), path);
    if (!saved)
        return refuse(CommandErrorKind::Failed, saved.error().detail());
    return ui_settings_json(to_ui_settings(*saved));
}

} // namespace

void register_sound_commands(CommandTable& table)
{
    table.add({ "play_test_sound", Shape::Synchronous, Grant::MainWindow, {}, [](CommandCall& call) {
                   return play(call, audio::SoundKind::Start);
               } });
    table.add({ "preview_sound", Shape::Synchronous, Grant::MainWindow, { { "kind", ArgType::Text } }, preview_sound });
    table.add(
        { "set_custom_sound",
          Shape::Blocking,
          Grant::MainWindow,
          { { "kind", ArgType::Text }, { "path", ArgType::Text } },
          [](CommandCall& call) { return change_custom_sound(call, std::filesystem::path(call.args.text("path"))); } });
    table.add({ "reset_custom_sound",
                Shape::Blocking,
                Grant::MainWindow,
                { { "kind", ArgType::Text } },
                [](CommandCall& call) { return change_custom_sound(call, std::nullopt); } });
}

} // namespace tobrin::app::commands
