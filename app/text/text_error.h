#pragma once

#include "app/core/app_error.h"

namespace tobrin::app {

enum class TextErrorKind {
    UnknownProvider, // a clean-up provider name that is none of ours
    NoKey,           // the provider needs an API key and none is stored
    Keychain,        // the stored key could not be read
    Service,         // the provider's answer was a failure
};

// How the clean-up of a text fails. The message reaches the page and the notices.
using TextError = AppError<TextErrorKind>;

} // namespace tobrin::app
