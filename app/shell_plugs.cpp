#include "app/shell_plugs.h"

#include "app/commands/dispatch.h"
#include "app/commands/model_downloads.h"
#include "app/dictation.h"

namespace tobrin::app {

ShellPlugs application_plugs()
{
    ShellPlugs plugs;
    plugs.dictation_loop = dictation_loop();
    plugs.page_commands = commands::page_command_handler;
    plugs.ensure_language_id_model = commands::ensure_language_id_model;
    // The import of the earlier product and the updater fill their members here as
    // they join the program.
    return plugs;
}

} // namespace tobrin::app
