#pragma once

#include "tobrin-cloud/cloud_error.h"

#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tobrin::cloud {

inline constexpr std::string_view kDefaultGeminiModel = "gemini-flash-latest";

// Posts `body` (a JSON text, built by the caller) to the generateContent method of
// `model` and gives the first candidate's text, its parts joined and trimmed. A
// blank key is NoKey before anything is sent; a blank model is the default one, and
// "models/" prefixes are dropped.
std::expected<std::string, CloudError> gemini_generate(std::string_view key, std::string_view model, std::string body,
                                                       std::chrono::seconds time_limit);

// Speech to text: sends `prompt` and a recording (the bytes of a 16 kHz mono WAV
// file) inline to `model` with the transcription time limit.
std::expected<std::string, CloudError> gemini_transcribe(std::string_view key, std::string_view model,
                                                         std::string_view prompt, std::span<const std::byte> wav_file);

// A cursor over the user's language codes for the transcription prompt: each call to
// next_language_label gives the next label ("German (de)", or the lower-cased code
// when it has no name here), skipping blank codes, "auto" and "multi".
struct LanguageCodeCursor {
    explicit LanguageCodeCursor(std::span<const std::string> codes)
        : codes(codes)
    {
    }
    std::span<const std::string> codes;
    std::size_t position { 0 };
};

std::optional<std::string> next_language_label(LanguageCodeCursor&);

} // namespace tobrin::cloud
