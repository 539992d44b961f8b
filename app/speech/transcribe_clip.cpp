/*
 * Sends one span of samples to either the local speech engine or Gemini and brings both outcomes
 * into one result type. transcribe_clip picks the path from the engine mode, times it and logs a
 * success. The local path copies settings into engine options, while the Gemini path loads the
 * key, obtains WAV bytes and builds a text prompt before its request. Engine and cloud errors
 * become notices on the way out, so callers see the same codes whichever path ran. Nothing here
 * keeps state between calls.
 */
#include "app/speech/transcribe_clip.h"

#include "app/core/core.h"
#include "app/speech/speech_service.h"

#include "tobrin-audio/audio_file.h"
#include "tobrin-base/file_read.h"
#include "tobrin-base/log.h"
#include "tobrin-base/unicode_text.h"
#include "tobrin-cloud/api_keys.h"
#include "tobrin-cloud/gemini.h"
#include "tobrin-engine/gpu.h"

#include <fmt/format.h>

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace tobrin::app {

namespace {

constexpr std::string_view kTranscribeClipLog = "tobrin_lib::dictation";

constexpr std::string_view kVerbatimInstruction =
    "Transcribe this audio verbatim. The speaker may switch between languages mid-sentence, for example Arabic "
    "(including regional dialects) and English. Write every word in the language and script it was spoken in: "
    "Arabic in Arabic script, English in Latin script. Do not translate, summarise, correct or answer what is said. "
    "Add natural punctuation.";
constexpr std::string_view kTranslateInstruction =
    "Transcribe this audio and translate it into English. Output English only.";
// Ends the prompt for both instructions. The Gemini reply is used as the transcript unchanged, so
// any label or remark in it would end up in the dictated text.
constexpr std::string_view kClosingInstruction =
    "Output only the transcript, with no quotes, labels, timestamps or commentary. If there is no speech, output "
    "nothing.";

using ClipClock = std::chrono::steady_clock;

// The steady clock keeps the figure right when the system time is changed. The cast drops
// fractions: 1999.9 ms gives 1999.
std::int64_t clip_milliseconds_since(ClipClock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(ClipClock::now() - start).count();
}

ClipResult transcribe_locally(Core& core, const store::Settings& settings, std::span<const float> samples,
                              const std::optional<std::string>& preceding_text)
{
    if (!settings.selected_model_id)
        return std::unexpected(Notice::error(std::string(kNoticeNoModel)));
    const std::string& model_id = *settings.selected_model_id;

    TranscribeOptions options;
    options.accelerator = engine::accelerator_from_settings(settings.use_gpu, settings.gpu_device);
    options.languages = settings.spoken_languages;
    options.vocabulary = settings.custom_words;
    // The preceding text goes in as one more vocabulary entry, after the custom words. The
    // vocabulary is a copy, so the settings stay as they were.
    if (preceding_text)
        options.vocabulary.push_back(*preceding_text);
    // A single language is fixed for the engine. With two, such as "en" and "ar", the language
    // option keeps its default and only the list above names them.
    if (settings.spoken_languages.size() == 1)
        options.language = settings.spoken_languages.front();
    options.translate = settings.translate_to_english;

    auto transcript = core.speech()->transcribe(model_id, samples, options);
    if (!transcript) {
        // A model the engine reports as missing gives the same notice as no model selected. Other
        // errors keep the engine's message as detail.
        if (transcript.error().kind() == SpeechErrorKind::NoModel)
            return std::unexpected(Notice::error(std::string(kNoticeNoModel)));
        return std::unexpected(Notice::error(std::string(kNoticeUnknown), std::string(transcript.error().message())));
    }
    return ClipTranscript {
        .text = std::move(transcript->text),
        .model_id = model_id,
        .language = std::move(transcript->language),
        .lost_chunks = 0,
        .engine = store::EngineMode::Local,
    };
}

ClipResult transcribe_with_gemini(const store::Settings& settings, std::span<const float> samples,
                                  const std::optional<std::filesystem::path>& wav_file,
                                  const std::optional<std::string>& preceding_text)
{
    auto stored = cloud::load_api_key(cloud::kGeminiKeyName);
    // Two layers are checked: the outer one fails when the key could not be loaded, the inner one
    // is empty when the load worked but no key is stored.
    if (!stored)
        return std::unexpected(cloud_error_code(stored.error()));
    if (!*stored)
        return std::unexpected(Notice::error(std::string(kNoticeCloudNoKey)));
    // Refers into `stored`, which must stay alive and unchanged until the request has returned.
    const std::string& key = **stored;

    std::string wav_bytes;
    if (wav_file) {
        // A recording sent whole goes from its own file, without encoding it again. The
        // file was written from these samples as 16-bit PCM: its header is the rest.
        constexpr std::size_t kWavHeaderRoom = 4096;
        // The size passed along follows from the samples: one second is 16000 of them, so 16000 *
        // 2 + 4096 = 36096 bytes.
        auto bytes = base::read_whole_file(*wav_file, samples.size() * sizeof(std::int16_t) + kWavHeaderRoom);
        if (!bytes)
            return std::unexpected(Notice::error(std::string(kNoticeUnknown), std::string(bytes.error().message())));
        wav_bytes = std::move(*bytes);
    } else {
        auto bytes = audio::wav_bytes(samples, audio::kClipSampleRate);
        if (!bytes)
            return std::unexpected(Notice::error(std::string(kNoticeUnknown), std::string(bytes.error().message())));
        wav_bytes = std::move(*bytes);
    }

    std::string prompt = gemini_transcription_prompt(settings, preceding_text);
    // An empty setting means the default model. The name settled on here is also the one reported
    // in the transcript.
    std::string model = settings.gemini_model.empty() ? std::string(cloud::kDefaultGeminiModel) : settings.gemini_model;

    // A stored key of nothing but white space counts as no key, so no request is made with it. The
    // audio is loaded by now, so a failure there is reported first.
    if (base::trim_unicode_white_space(key).empty())
        return std::unexpected(cloud_error_code(cloud::CloudError::no_key()));
    // No bytes at all is a success with empty text, without a request. A WAV with only a header is
    // not empty and is still sent.
    if (wav_bytes.empty())
        return ClipTranscript {
            .text = {}, .model_id = model, .language = {}, .lost_chunks = 0, .engine = store::EngineMode::Gemini
        };

    auto text = cloud::gemini_transcribe(key, model, prompt, std::as_bytes(std::span(wav_bytes)));
    if (!text)
        return std::unexpected(cloud_error_code(text.error()));
    return ClipTranscript {
        .text = std::move(*text),
        .model_id = std::move(model),
        .language = std::nullopt,
        .lost_chunks = 0,
        .engine = store::EngineMode::Gemini,
    };
}

} // namespace

// Builds the prompt in a fixed order: the task, the spelling list, the preceding text, the
// expected languages, the closing rules. Parts with no content are left out; the task and the
// closing rules are always there.
std::string gemini_transcription_prompt(const store::Settings& settings,
                                        const std::optional<std::string>& preceding_text)
{
    std::string prompt(settings.translate_to_english ? kTranslateInstruction : kVerbatimInstruction);
    if (!settings.custom_words.empty())
        prompt += fmt::format(" Spell these names and terms exactly like this: {}.",
                              fmt::join(settings.custom_words, ", "));
    if (preceding_text)
        prompt += fmt::format(" This audio continues a longer dictation that was preceded by: \"{}\". Do not repeat "
                              "that; transcribe only what is said in this audio.",
                              *preceding_text);
    // Trimmed before the later paragraphs are added, so the blank lines that separate them are
    // kept.
    prompt = std::string(base::trim_unicode_white_space(prompt));

    std::vector<std::string> labels;
    cloud::LanguageCodeCursor cursor(settings.spoken_languages);
    // The cursor moves on with each call, and the loop ends at the first empty result. Without
    // labels the languages paragraph is dropped.
    while (auto label = cloud::next_language_label(cursor))
        labels.push_back(std::move(*label));
    if (!labels.empty())
        prompt += fmt::format("\n\nExpected languages: {}.", fmt::join(labels, ", "));

    prompt += "\n\n";
    prompt += kClosingInstruction;
    return prompt;
}

Notice cloud_error_code(const cloud::CloudError& error)
{
    switch (error.kind()) {
    case cloud::CloudErrorKind::NoKey: return Notice::error(std::string(kNoticeCloudNoKey));
    case cloud::CloudErrorKind::BadKey: return Notice::error(std::string(kNoticeCloudBadKey));
    case cloud::CloudErrorKind::Network: return Notice::error(std::string(kNoticeCloudOffline), error.detail());
    case cloud::CloudErrorKind::Quota: return Notice::error(std::string(kNoticeCloudQuota));
    // These kinds leave the switch for the unknown notice, which carries the error's message. A
    // kind without a case would end there too.
    case cloud::CloudErrorKind::Http:
    case cloud::CloudErrorKind::Response:
    case cloud::CloudErrorKind::Keychain: break;
    }
    return Notice::error(std::string(kNoticeUnknown), std::string(error.message()));
}

ClipResult transcribe_clip(Core& core, const store::Settings& settings, std::span<const float> samples,
                           const std::optional<std::filesystem::path>& wav_file,
                           const std::optional<std::string>& preceding_text)
{
    // Taken before the engine runs, so the logged time includes loading the key and reading or
    // encoding the audio.
    auto start = ClipClock::now();
    bool gemini = settings.engine_mode == store::EngineMode::Gemini;
    auto result = gemini ? transcribe_with_gemini(settings, samples, wav_file, preceding_text)
                         : transcribe_locally(core, settings, samples, preceding_text);
    // Only successes are logged; a failure goes back to the caller as it is. 40000 samples show as
    // 2.5 s.
    if (result)
        TOBRIN_LOG_INFO(kTranscribeClipLog, "transcribed {:.1f} s of audio in {} ms ({})",
                        static_cast<double>(samples.size()) / 16000.0, clip_milliseconds_since(start),
                        gemini ? "Gemini" : "Local");
    return result;
}

} // namespace tobrin::app
