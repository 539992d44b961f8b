#pragma once

// Offline engines: one call turns a whole clip of 16 kHz mono audio into text. The
// speech back end keeps a few of them loaded and builds them with `load`.

#include "tobrin-engine/engine_error.h"
#include "tobrin-engine/gpu.h"

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tobrin::engine {

class ModelStore;

inline constexpr int kSampleRate = 16000;

struct TranscribeRequest {
    std::vector<std::string> languages;  // the user's spoken languages, in the user's order
    std::vector<std::string> vocabulary; // the user's custom words
    std::optional<std::string> language; // fixed; none lets the engine find it
    bool translate { false };            // whisper only: into English
    // Whisper only: the most tokens one segment may have; 0 keeps whisper.cpp's own
    // limit. Tests bound it: random weights never end a segment by themselves.
    int max_tokens { 0 };

    bool operator==(const TranscribeRequest&) const = default;
};

struct Transcript {
    std::string text; // cleaned: no leading, trailing or doubled white space
    std::optional<std::string> language;
    std::uint64_t elapsed_ms { 0 };

    bool operator==(const Transcript&) const = default;
};

// Not safe for concurrent calls: the decoder state is reused from call to call, so
// the back end hands an engine to one thread at a time.
class Engine {
public:
    virtual ~Engine() = default;

    virtual std::expected<Transcript, EngineError> transcribe(std::span<const float> samples,
                                                              const TranscribeRequest&) = 0;
    // One of the candidates (a copy), or none.
    virtual std::expected<std::optional<std::string>, EngineError>
    detect_language(std::span<const float> samples, std::span<const std::string> candidates) = 0;
    // Pays the costs of the engine's first transcription now (buffers touched for the
    // first time, worker threads started), so that the first dictation's text comes as
    // soon as a later one's. Once per engine: later calls do nothing. For a preload,
    // never on the way to a text, which would then wait for it.
    virtual std::expected<void, EngineError> warm_up() { return {}; }
};

// Names the language of a recognized text among candidate codes, or none. The
// sherpa engines use it when the recognizer does not say which language it heard.
using TextLanguageDetector =
    std::function<std::optional<std::string>(std::string_view text, std::span<const std::string> candidates)>;

// Half the logical processors the calling thread may run on, 1 to 8; 2 when the
// system reports none.
unsigned engine_thread_count();
unsigned engine_thread_count(unsigned logical_processors);

// Builds the offline engine of an installed model: whisper.cpp for the whisper
// back end, a sherpa-onnx offline recognizer for the others. Takes seconds for
// large models. Streaming models are refused (they are opened by load_streaming).
std::expected<std::unique_ptr<Engine>, EngineError> load(const ModelStore&, std::string_view id, const Accelerator&,
                                                         TextLanguageDetector);

// Where a whisper model runs: no GPU for Cpu, the first dedicated GPU (else none)
// for Auto, the GPU of that index for Gpu (NoGpu when there is none).
std::expected<std::optional<GpuDevice>, EngineError> choose_whisper_device(const Accelerator&,
                                                                           const std::vector<GpuDevice>&);

// --- Finding a model's files ---

// folder/name as text when it is a file (links followed).
std::expected<std::string, EngineError> require_model_file(const std::filesystem::path& folder, std::string_view name);
// stem.int8.onnx when present, else stem.onnx.
std::expected<std::string, EngineError> require_onnx_file(const std::filesystem::path& folder, std::string_view stem);
// The one file named stem*.onnx; none or several is an error.
std::expected<std::string, EngineError> find_onnx_by_prefix(const std::filesystem::path& folder, std::string_view stem);
std::expected<std::string, EngineError> path_to_utf8(const std::filesystem::path&);
// The library refused to create a recognizer for the model in `folder`.
EngineError sherpa_load_error(const std::filesystem::path& folder);

// Whole milliseconds since `start`, truncated.
std::uint64_t elapsed_ms_since(std::chrono::steady_clock::time_point start);

} // namespace tobrin::engine
