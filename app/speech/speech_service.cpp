#include "app/speech/speech_service.h"

#include "app/core/debug_text.h"

#include <fmt/format.h>

namespace tobrin::app {

SpeechError SpeechError::from(const engine::EngineError& error)
{
    switch (error.kind()) {
    case engine::EngineErrorKind::UnknownModel:
    case engine::EngineErrorKind::NotDownloaded: return no_model();
    default: return failed(std::string(error.message()));
    }
}

std::string_view SpeechError::message() const
{
    return m_kind == SpeechErrorKind::NoModel ? std::string_view("no local model") : std::string_view(m_message);
}

std::string SpeechError::debug_text() const
{
    return m_kind == SpeechErrorKind::NoModel ? std::string("NoModel")
                                              : fmt::format("Failed({})", debug_quoted(m_message));
}

} // namespace tobrin::app
