// Putting text where the user wants it: the newest dictation once more into the
// focused application, or a text of the page's on the clipboard. Both wait for the
// clipboard and the target window, so they run on the blocking pool; the inserter
// lets one insertion run at a time in the whole program.

#include "app/commands/command_table.h"
#include "app/commands/families.h"
#include "app/core/core.h"
#include "app/delivery/delivery.h"
#include "app/delivery/text_inserter.h"

#include <fmt/format.h>

namespace tobrin::app::commands {

namespace {

CommandResult paste_last_dictation(CommandCall& call)
{
    // Its outcome reaches the user as the delivery's notice or a log line, never as a
    // refusal of the call.
    paste_last_entry(*call.core);
    return json_null();
}

CommandResult copy_to_clipboard(CommandCall& call)
{
    // Copy only: no trailing space, no key pressed, whatever the settings say.
    auto copied = call.core->inserter().insert_text(call.args.text("text"), copy_only_insert_options());
    if (!copied)
        return refuse(CommandErrorKind::Failed,
                      fmt::format("{}: {}",
                                  copied.error().kind() == InsertErrorKind::Clipboard ? "clipboard" : "keyboard input",
                                  copied.error().message()));
    return json_null();
}

} // namespace

void register_clipboard_commands(CommandTable& table)
{
    table.add({ "paste_last_dictation", Shape::Blocking, Grant::MainWindow, {}, paste_last_dictation });
    table.add(
        { "copy_to_clipboard", Shape::Blocking, Grant::MainWindow, { { "text", ArgType::Text } }, copy_to_clipboard });
}

} // namespace tobrin::app::commands
