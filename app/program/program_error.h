#pragma once

#include "app/core/app_error.h"

namespace tobrin::app {

enum class ProgramErrorKind {
    Folders,     // the data folder cannot be prepared
    Thread,      // one of the program's threads cannot be started
    History,     // the history database cannot be opened
    Speech,      // the speech back end cannot be set up
    Window,      // a window cannot be built
    Tray,        // the tray cannot be built
    Context,     // the desktop framework's configuration cannot be built
    Settings,    // the settings cannot be saved or applied
    SoundServer, // no sound server answered
    SessionBus,  // no session bus to ask for the tray host
};

// How start-up and the program's own services fail. The message is the text the user
// is shown when the program cannot start, or the page when a change is refused.
using ProgramError = AppError<ProgramErrorKind>;

} // namespace tobrin::app
