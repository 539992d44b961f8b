#pragma once

#include "app/core/app_error.h"

#include <expected>
#include <string>
#include <string_view>

namespace tobrin::app::commands {

enum class CommandErrorKind {
    InvalidArgs,  // a page call's arguments are missing, of the wrong type or unusable
    NotAllowed,   // the calling window's page may not use the command
    NotReady,     // start-up has not yet registered what the command needs
    NotFound,     // what the call names (an entry, a provider, a preset, an update) is not there
    Unsupported,  // this installation does not do what the call asks
    Failed,       // a step below (store, keyring, engine, cloud, updater, clipboard) failed
    OpenFailed,   // the system's handler could not open a file or folder
    Internal,     // the body threw: a fault of ours, confined to its own call
    ShuttingDown, // the program is ending and runs no more bodies
    NoReply,      // the body ended without answering
};

// How a page call is refused; the message is the text the page is shown, byte for byte.
using CommandError = AppError<CommandErrorKind>;

// The refusal a body returns.
inline std::unexpected<CommandError> refuse(CommandErrorKind kind, std::string_view text)
{
    return std::unexpected(CommandError(kind, std::string(text)));
}

} // namespace tobrin::app::commands
