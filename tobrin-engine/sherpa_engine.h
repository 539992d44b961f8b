#pragma once

// The offline engine over a sherpa-onnx offline recognizer (parakeet, moonshine,
// sense_voice, canary, qwen3_asr, cohere_transcribe), and the language rules that
// the streaming recognizer shares with it.

#include "tobrin-engine/catalog.h"
#include "tobrin-engine/engine.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct SherpaOnnxOfflineRecognizer;

namespace tobrin::engine {

struct SherpaApi;

class SherpaOfflineEngine final : public Engine {
public:
    // Takes ownership of `recognizer`, which was created through `api`.
    SherpaOfflineEngine(const SherpaApi& api, const SherpaOnnxOfflineRecognizer* recognizer, ModelFamily,
                        std::vector<std::string> model_languages, TextLanguageDetector);
    ~SherpaOfflineEngine() override;
    SherpaOfflineEngine(const SherpaOfflineEngine&) = delete;
    SherpaOfflineEngine& operator=(const SherpaOfflineEngine&) = delete;

    std::expected<Transcript, EngineError> transcribe(std::span<const float> samples,
                                                      const TranscribeRequest&) override;
    // The recognizer reports no language of its own: always none.
    std::expected<std::optional<std::string>, EngineError>
    detect_language(std::span<const float> samples, std::span<const std::string> candidates) override;

private:
    const SherpaApi& m_api;
    std::vector<std::string> m_model_languages;
    const SherpaOnnxOfflineRecognizer* m_recognizer;
    ModelFamily m_family;
    TextLanguageDetector m_detect_text_language;
};

// Builds the offline recognizer of the model in `folder` by the file rules of its
// family. `api` is the library (or a fake); `info` a Ready, non-streaming model.
std::expected<std::unique_ptr<Engine>, EngineError> load_sherpa_offline_engine(const SherpaApi& api,
                                                                               const ModelInfo& info,
                                                                               const std::filesystem::path& folder,
                                                                               TextLanguageDetector);

// The language to give the recognizer: the fixed language when the model has it,
// else the one user language the model has (none when it has several).
std::optional<std::string> choose_sherpa_language(std::span<const std::string> model_languages,
                                                  const TranscribeRequest&);

// The language of a recognized text: the model's only language, else identified
// among the user's languages the model supports (all the model's when the user
// named none).
std::optional<std::string> detect_result_language(std::string_view text, std::span<const std::string> model_languages,
                                                  std::span<const std::string> user_languages,
                                                  const TextLanguageDetector&);

// The English name a qwen3_asr model takes for a language code, or none.
std::optional<std::string_view> qwen3_language_name(std::string_view code);

// The custom words as qwen3_asr hot words: trimmed, without empty words and words
// holding a comma (the separator), joined with ","; none when no word is left.
std::optional<std::string> hotwords_text(std::span<const std::string> vocabulary);

// The "text" of a recognizer's JSON result, when the JSON is a well-formed result
// object (`streaming` selects the online result's members).
enum class ResultShape { Offline, Online };
std::optional<std::string> read_result_text(std::string_view json, ResultShape);

} // namespace tobrin::engine
