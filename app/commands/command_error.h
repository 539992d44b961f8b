#pragma once

#include "app/core/app_error.h"

namespace tobrin::app::commands {

enum class CommandErrorKind {
    InvalidArgs, // a page call's arguments are missing or of the wrong type
    OpenFailed,  // the system's handler could not open a file or folder
};

// How the command layer's own steps fail; the message is the text the page is shown.
using CommandError = AppError<CommandErrorKind>;

} // namespace tobrin::app::commands
