#include "app/program/app_context.h"
#include "app/program/launch_flags.h"
#include "app/program/run.h"

#include <X11/Xlib.h>

#include <cstdio>
#include <string>
#include <vector>

namespace tobrin::generated {
tobrin::desktop::EmbeddedAssets page_assets();
}

int main(int argc, char** argv)
{
    // Help, version and a wrong command line are answered before anything starts: no
    // display, no session bus, no hand-over to a running instance.
    using tobrin::app::CommandLineAction;
    auto decision = tobrin::app::decide_command_line(std::vector<std::string>(argv, argv + argc));
    switch (decision.action) {
    case CommandLineAction::PrintUsage:
        std::fputs(tobrin::app::usage_text("tobrin").c_str(), stdout);
        return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
    case CommandLineAction::PrintVersion:
        std::printf("tobrin %.*s\n", static_cast<int>(tobrin::app::package_info().version.size()),
                    tobrin::app::package_info().version.data());
        return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
    case CommandLineAction::Reject:
        std::fprintf(stderr, "tobrin: %s\n%s", decision.problem.c_str(), tobrin::app::usage_text("tobrin").c_str());
        return 2;
    case CommandLineAction::Run: break;
    }

    // Before any other Xlib call: the keyboard hook, the key output and GTK each talk
    // to the display from their own thread.
    XInitThreads();
    return tobrin::app::run(argc, argv,
                            { .plugs = tobrin::app::application_plugs(), .assets = tobrin::generated::page_assets() });
}
