#pragma once

// One piece of 16 kHz audio (a whole short recording or one chunk of a longer one)
// turned into text by the engine the dictation's settings choose: the local model
// through the speech back end, or Gemini. Failures are notices the callers retry or
// report; nothing is retried here.

#include "app/core/notice.h"

#include "tobrin-cloud/cloud_error.h"
#include "tobrin-store/settings.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tobrin::app {

class Core;

// The text of a dictation before the final-text pipeline.
struct ClipTranscript {
    std::string text;
    std::string model_id;                // the local model, or the Gemini model asked
    std::optional<std::string> language; // as the recognizer reported it; none for Gemini
    std::uint64_t lost_chunks { 0 };     // chunks still untranscribed after the final retry
    store::EngineMode engine { store::EngineMode::Local };
    // The warning "chunk_failed" when chunks were lost, for the caller to emit with the
    // text: a caller that drops the result (a cancelled dictation) warns of nothing.
    std::optional<Notice> lost_chunks_notice {};

    bool operator==(const ClipTranscript&) const = default;
};

using ClipResult = std::expected<ClipTranscript, Notice>;

// Codes of the failures made here (every one of kind error).
inline constexpr std::string_view kNoticeNoModel = "no_model";
inline constexpr std::string_view kNoticeUnknown = "unknown";
inline constexpr std::string_view kNoticeCloudNoKey = "cloud_no_key";
inline constexpr std::string_view kNoticeCloudBadKey = "cloud_bad_key";
inline constexpr std::string_view kNoticeCloudOffline = "cloud_offline";
inline constexpr std::string_view kNoticeCloudQuota = "cloud_quota";

// Blocks for the whole recognition or request. `wav_file` holds the same audio as
// `samples` already encoded (a recording sent whole); without it Gemini gets the
// samples encoded in memory. Core lends the local engines only.
// `preceding_text` is the end of what the dictation said before this piece.
ClipResult transcribe_clip(Core&, const store::Settings&, std::span<const float> samples,
                           const std::optional<std::filesystem::path>& wav_file,
                           const std::optional<std::string>& preceding_text);

// The one translation of cloud failures into notices.
Notice cloud_error_code(const cloud::CloudError&);

// The instruction sent with the audio to Gemini.
std::string gemini_transcription_prompt(const store::Settings&, const std::optional<std::string>& preceding_text);

} // namespace tobrin::app
