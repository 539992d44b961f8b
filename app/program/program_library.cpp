// The program proper, opened by the launcher (main.cpp) once no running instance took
// the launch. The only symbol the library exports.

#include "app/program/run.h"

#include <X11/Xlib.h>

namespace tobrin::generated {
tobrin::desktop::EmbeddedAssets page_assets();
}

extern "C" __attribute__((visibility("default"))) int tobrin_program_main(int argc, char** argv)
{
    // Before any other Xlib call: the keyboard hook, the key output and GTK each talk
    // to the display from their own thread.
    XInitThreads();
    return tobrin::app::run(argc, argv,
                            { .plugs = tobrin::app::application_plugs(), .assets = tobrin::generated::page_assets() });
}
