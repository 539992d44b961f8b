#pragma once

#include "app/core/app_error.h"

namespace tobrin::app {

enum class ShellErrorKind {
    Window, // a window could not be built
    Tray,   // the tray icon and its menu could not be set up
};

// How the shell's windows and tray fail to come up; the message goes to the log or to
// the start-up failure the user is shown.
using ShellError = AppError<ShellErrorKind>;

} // namespace tobrin::app
