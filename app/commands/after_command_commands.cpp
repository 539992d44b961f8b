// A test run of an after-dictation command from the output settings: the command the
// user typed runs once through the same runner as after a dictation, with a fixed
// sample text, and the page sees what came back. It runs any shell text, which is the
// feature; that is why only the main window may call it.

#include "app/commands/command_services.h"
#include "app/commands/command_table.h"
#include "app/commands/families.h"
#include "app/core/core.h"
#include "app/delivery/after_command.h"
#include "tobrin-base/unicode_text.h"

namespace tobrin::app::commands {

namespace {

// An English sentence and an Arabic one: a command that mangles text outside ASCII or
// right-to-left text shows it in the test already.
constexpr std::string_view kSampleText = "Hello from Tobrin. \u0645\u0631\u062D\u0628\u0627 \u0645\u0646 "
                                         "\u062A\u0648\u0628\u0631\u064A\u0646.";
constexpr std::string_view kSampleLanguage = "en";

CommandResult test_after_command(CommandCall& call)
{
    auto command = call.args.text("command");
    if (base::trim_unicode_white_space(command).empty())
        return refuse(CommandErrorKind::InvalidArgs, "no command");
    auto model = call.core->snapshot_settings().selected_model_id.value_or("");
    // The command runs as typed, blanks included: only the emptiness test trims.
    auto outcome = run_after_command(command, kSampleText, std::string(kSampleLanguage), model,
                                     call.services->after_command_time_limit);
    if (!outcome)
        return refuse(CommandErrorKind::Failed, outcome.error().detail());
    nlohmann::ordered_json result;
    result["exitCode"] = outcome->exit_code ? nlohmann::ordered_json(*outcome->exit_code)
                                            : nlohmann::ordered_json(nullptr);
    result["timedOut"] = outcome->timed_out;
    result["durationMs"] = outcome->duration_ms;
    result["stdout"] = outcome->output;
    result["stderr"] = outcome->error_output;
    return json_text(result);
}

} // namespace

void register_after_command_commands(CommandTable& table)
{
    table.add({ "test_after_command",
                Shape::Blocking,
                Grant::MainWindow,
                { { "command", ArgType::Text } },
                test_after_command });
}

} // namespace tobrin::app::commands
