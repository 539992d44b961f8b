#pragma once

// Streaming recognition: text grows while the user speaks (the zipformer and
// nemotron families, over a sherpa-onnx online recognizer).

#include "tobrin-engine/catalog.h"
#include "tobrin-engine/engine.h"

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct SherpaOnnxOnlineRecognizer;

namespace tobrin::engine {

class ModelStore;
struct SherpaApi;

// One utterance at a time: update_request, any number of accept_audio and
// current_text, then finish, after which it is ready for the next one. Used by one
// thread at a time; nothing here fails once it is built.
class LiveRecognizer {
public:
    virtual ~LiveRecognizer() = default;

    // 16 kHz mono samples as they arrive.
    virtual void accept_audio(std::span<const float> samples) = 0;
    virtual std::string current_text() const = 0;
    // Ends the utterance; elapsed_ms counts only the time spent here.
    virtual Transcript finish() = 0;
    // Takes effect on the stream's language only between utterances.
    virtual void update_request(const TranscribeRequest&) = 0;
};

std::expected<std::unique_ptr<LiveRecognizer>, EngineError> load_streaming(const ModelStore&, std::string_view id,
                                                                           TextLanguageDetector);

// The recognizer of the streaming model in `folder` by its family's file rules.
std::expected<std::unique_ptr<LiveRecognizer>, EngineError>
load_streaming_recognizer(const SherpaApi& api, const ModelInfo& info, const std::filesystem::path& folder,
                          TextLanguageDetector);

// A live recognizer over an online recognizer created through `api` (it takes
// ownership); the family decides the language option and the letter casing.
// Null when the library cannot open a stream on it.
std::unique_ptr<LiveRecognizer> make_live_recognizer(const SherpaApi& api, const SherpaOnnxOnlineRecognizer*,
                                                     ModelFamily, std::vector<std::string> model_languages,
                                                     TextLanguageDetector);

// The closed segments, then the open partial text, with single spaces.
std::string join_streaming_text(std::span<const std::string> segments, std::string_view partial);

} // namespace tobrin::engine
