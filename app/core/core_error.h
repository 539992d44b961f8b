#pragma once

#include "app/core/app_error.h"

namespace tobrin::app {

enum class CoreErrorKind {
    DataFolder, // the data folder cannot be created or closed to others
    Thread,     // a thread of the program's own cannot be started
};

// How the program's shared parts fail to come up; the message goes to the log and to
// the start-up failure the user is shown.
using CoreError = AppError<CoreErrorKind>;

} // namespace tobrin::app
