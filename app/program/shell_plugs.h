#pragma once

// Where the other areas of the application join start-up. Each member is the one
// entry point of its area; the program's own set (application_plugs) fills in those
// that are built into it. Start-up leaves out what an empty member would have done
// and says so once in the log: it never acts as if the part had run.

#include "app/core/core.h"
#include "app/shell/tray_controller.h"

#include "desktop/app.h"

#include <functional>
#include <memory>
#include <string>

namespace tobrin::app {

struct ShellPlugs {
    // The body of "tobrin-dictation": serves the dictation commands until the channel
    // closes (the dictation pipeline's run_dictation_loop).
    DictationLoop dictation_loop;
    // The page's named commands (the command layer's invoke_handler); it reaches Core
    // through the application's state registry.
    std::function<desktop::CommandHandler(desktop::App&)> page_commands;
    // Starts the download of a language-identification model when the selected model
    // needs one (the command layer's ensure_language_id_model).
    std::function<void(const std::shared_ptr<Core>&)> ensure_language_id_model;
    // Asks the update server whether a newer release exists.
    std::function<UpdateCheckOutcome(desktop::App&)> check_update;
};

// The parts built into this program.
ShellPlugs application_plugs();

} // namespace tobrin::app
