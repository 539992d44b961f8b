#pragma once

// The optional clean-up of a dictation by a language model, with the prompt the user
// chose (cleanup_prompts.h).

#include "app/text/text_error.h"
#include "tobrin-store/settings.h"

#include <expected>
#include <string>
#include <string_view>

namespace tobrin::app {

// Sends `text` to the configured provider with the instruction of the configured
// prompt (the first prompt, "clean_up", when no prompt has that id) and returns the
// answer without white space at either end. Blocks for the whole request. The error
// is the message for the user: "No {} API key" with the provider's key name, the
// credential store's message, or the cloud request's.
std::expected<std::string, TextError> run_cleanup(const store::Settings& settings, std::string_view text);

} // namespace tobrin::app
