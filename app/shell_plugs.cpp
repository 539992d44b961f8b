#include "app/shell_plugs.h"

#include "app/commands/dispatch.h"
#include "app/dictation.h"

namespace tobrin::app {

ShellPlugs application_plugs()
{
    ShellPlugs plugs;
    plugs.dictation_loop = dictation_loop();
    plugs.page_commands = commands::page_command_handler;
    // The updater fills its member here as it joins the program.
    return plugs;
}

} // namespace tobrin::app
