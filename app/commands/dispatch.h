#pragma once

// The one command handler of the program. A page call names a command and passes a
// JSON object of arguments; the handler finds the command in the table, checks that
// the calling window may use it, looks up Core, reads the arguments in order and runs
// the body on the dispatching thread or as a task of the blocking pool. Every call it
// takes is answered exactly once, on success and on every failure; a name that is not
// a command is left to the framework, which answers "Command {name} not found".
//
// Start-up wiring (the shell):
//   plugs.page_commands = commands::page_command_handler;   // before App::run
//   ... in setup, once Core and the hooks exist, beside app.manage(core):
//   app.manage(std::make_shared<commands::CommandServices>(
//       program_command_services(version, hooks, hooks, hooks)));
// Until both are registered every call is refused with state_missing_error.

#include "app/commands/command_services.h"
#include "app/commands/command_table.h"
#include "desktop/app.h"
#include "desktop/task_pool.h"

#include <functional>
#include <memory>

namespace tobrin::app::commands {

// Where a call finds the state start-up registered and the pool its tasks run on.
// Looked up on every call: nothing of one call is kept for the next.
struct CommandRuntime {
    std::function<std::shared_ptr<Core>()> core;
    std::function<std::shared_ptr<CommandServices>()> services;
    desktop::TaskPool* pool { nullptr };
};

// Every command of the program, each family registered once; built on first use.
const CommandTable& command_table();

// Receives a call's one answer, from whichever thread the body ended on.
using AnswerSink = std::function<void(CommandResult)>;

// False for a name that is not in `table`: `sink` is never called. Otherwise true,
// and `sink` is called exactly once, now or from the pool.
bool dispatch_command(const CommandTable& table, const CommandRuntime& runtime, const desktop::Invocation& invocation,
                      AnswerSink sink);

// The framework's handler around dispatch_command and command_table(). Results go to
// the page as the text our writers produced, keys in their documented order.
desktop::CommandHandler make_command_handler(CommandRuntime runtime);

// The program's handler: every call looks up Core and CommandServices in the app's
// state registry and runs its tasks on the app's pool.
desktop::CommandHandler page_command_handler(desktop::App& app);

// The refusal before start-up has registered Core.
std::string state_missing_error(std::string_view command);

} // namespace tobrin::app::commands
