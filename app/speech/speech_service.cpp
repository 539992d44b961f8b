/*
 * Turns engine failures into the two kinds of speech error that callers tell apart, and those into
 * log text. The engine's own message is dropped for NoModel and kept for Failed.
 */
#include "app/speech/speech_service.h"

#include "app/core/debug_text.h"

#include <fmt/format.h>

namespace tobrin::app {

SpeechError no_model_error()
{
    return SpeechError(SpeechErrorKind::NoModel, "no local model");
}

SpeechError speech_error_from(const engine::EngineError& error)
{
    switch (error.kind()) {
    case engine::EngineErrorKind::UnknownModel:
    case engine::EngineErrorKind::NotDownloaded: return no_model_error();
    // An engine error kind not named above, even one added later, ends up here.
    default: return SpeechError(SpeechErrorKind::Failed, std::string(error.message()));
    }
}

std::string debug_text(const SpeechError& error)
{
    return error.kind() == SpeechErrorKind::NoModel ? std::string("NoModel")
                                                    : fmt::format("Failed({})", debug_quoted(error.detail()));
}

} // namespace tobrin::app
