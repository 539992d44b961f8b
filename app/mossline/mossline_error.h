#pragma once

#include "app/core/app_error.h"

namespace tobrin::app {

enum class MosslineErrorKind {
    NotReady,     // the hand-over is not set up in this run
    NotInstalled, // the earlier product is not installed
    NotRemovable, // it has no uninstaller this system can run
    Changed,      // the uninstaller changed since the user confirmed the removal
    Uninstaller,  // its uninstaller could not be run or failed
    NotWaiting,   // an answer came for a removal nobody asked about
    Save,         // the imported settings could not be saved
    Devices,      // the microphones could not be listed
};

// How the import of the earlier product and the hand-over fail; the message reaches
// the page or the import's notes.
using MosslineError = AppError<MosslineErrorKind>;

} // namespace tobrin::app
