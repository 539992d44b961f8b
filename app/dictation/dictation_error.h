#pragma once

#include "app/core/app_error.h"

namespace tobrin::app {

enum class DictationErrorKind {
    UnknownSound, // a sound name that is not one the user may replace
    Unreadable,   // the chosen sound file cannot be read, decoded or stored
    TooLarge,     // the sound file is larger than a feedback sound may be
    TooLong,      // the sound plays longer than a feedback sound may
    Save,         // the settings naming the sound could not be saved
    TempFile,     // no temporary recording could be created
};

// How the dictation's own steps fail; the message is what the page or the notice shows.
using DictationError = AppError<DictationErrorKind>;

} // namespace tobrin::app
