#include "app/shell_plugs.h"

namespace tobrin::app {

ShellPlugs application_plugs()
{
    ShellPlugs plugs;
    // The dictation pipeline, the command layer, the import of the earlier product
    // and the updater fill their members here as they join the program.
    return plugs;
}

} // namespace tobrin::app
