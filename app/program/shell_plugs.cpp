/*
 * Joins four areas to start-up through a plain struct of callables. Three members just take
 * another area's function, while the update check turns each way the check can end, failures
 * included, into one UpdateCheckOutcome.
 */
#include "app/program/shell_plugs.h"

#include "app/commands/command_services.h"
#include "app/commands/dispatch.h"
#include "app/commands/model_downloads.h"
#include "app/dictation/dictation.h"
#include "app/program/system_dictation.h"

namespace tobrin::app {

ShellPlugs application_plugs()
{
    ShellPlugs plugs;
    plugs.dictation_loop = dictation_loop(system_dictation_context());
    plugs.page_commands = commands::page_command_handler;
    plugs.ensure_language_id_model = commands::ensure_language_id_model;
    // The tray asks through the same updater as the page's commands.
    plugs.check_update = [](desktop::App& app) -> UpdateCheckOutcome {
        auto services = app.try_state<commands::CommandServices>();
        if (!services)
            return std::string("the updater is not available before start-up has finished");
        auto found = commands::check_update(services->updates);
        if (!found)
            return found.error().message();
        // The outer result says whether the check itself worked; the inner one is empty when it
        // found no release.
        if (!*found)
            return NoUpdate {};
        return NewerRelease { (*found)->version, (*found)->notes };
    };
    return plugs;
}

} // namespace tobrin::app
