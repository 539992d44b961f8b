#pragma once

#include "app/program/shell_plugs.h"

#include "desktop/embedded_assets.h"

namespace tobrin::app {

struct RunOptions {
    ShellPlugs plugs;
    desktop::EmbeddedAssets assets; // the page
};

// The whole program: reads the command line, hands it to a running instance or
// becomes the instance, opens the log, builds the application and runs its loop.
// Returns the exit code: 0 after quitting from the tray or handing a launch over,
// non-zero when start-up fails or a hand-over did not get through.
int run(int argc, char** argv, RunOptions);

} // namespace tobrin::app
