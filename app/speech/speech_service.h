#pragma once

// The speech back end: the models, their downloads and the engines that turn audio
// into text. One shared object for the whole process, called from several threads at
// once without an outer lock; it guards its own state.

#include "app/core/app_error.h"
#include "tobrin-engine/engine.h"
#include "tobrin-engine/gpu.h"
#include "tobrin-engine/store.h"
#include "tobrin-engine/store_ui.h"
#include "tobrin-engine/streaming.h"

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tobrin::app {

// What a caller of SpeechService::transcribe asks for.
struct TranscribeOptions {
    engine::Accelerator accelerator {};     // where an engine loaded for this call runs
    std::vector<std::string> languages {};  // the user's spoken-language codes
    std::vector<std::string> vocabulary {}; // the user's custom words
    std::optional<std::string> language {}; // fixed: no language identification runs
    bool translate { false };               // into English
    // Whisper only, for tests: the most tokens of one segment (0: whisper.cpp's own
    // limit). Random test weights never end a segment by themselves.
    int max_tokens { 0 };

    bool operator==(const TranscribeOptions&) const = default;
};

enum class SpeechErrorKind { NoModel, Failed };

// How transcribe, open_streaming and the loads of preload_model fail. NoModel stands
// for "no installed model": the caller asks the user to pick or download one. Failed
// carries the engine's message.
using SpeechError = AppError<SpeechErrorKind>;

// NoModel, with the one text it is shown with wherever it is made.
SpeechError no_model_error();
// UnknownModel and NotDownloaded are NoModel; every other kind is Failed with the
// engine's message.
SpeechError speech_error_from(const engine::EngineError&);
// NoModel, or Failed("…") with the message quoted and escaped: for log lines.
std::string debug_text(const SpeechError&);

// The Whisper model that would identify the spoken language for another model.
struct LanguageIdModel {
    std::string model_id;
    bool installed { false }; // its status is Ready

    bool operator==(const LanguageIdModel&) const = default;
};

// Whether a dictation can use a model now, and if not, what the user can do about it.
enum class ModelAvailability {
    Ready,
    Downloading,   // wait for the download
    NotDownloaded, // download it
    Damaged,       // its files on disk are not what the download left: download it again
    Unknown,       // no model of that id exists: choose another
};

class SpeechService {
public:
    virtual ~SpeechService() = default;

    // The catalog, then the custom models, as page rows. `dedicated_gpu`: whether the
    // user's accelerator resolves to a GPU that is not integrated.
    virtual std::vector<engine::UiModel> list_models(bool dedicated_gpu) = 0;
    // False while the model downloads, and for a missing or damaged model.
    virtual bool is_model_ready(std::string_view id) = 0;
    virtual ModelAvailability model_availability(std::string_view id) = 0;
    virtual bool is_streaming_model(std::string_view id) = 0;
    // None when the model needs no identification for these languages.
    virtual std::optional<LanguageIdModel> language_id_model(std::string_view id,
                                                             std::span<const std::string> languages) = 0;

    // Blocks for the whole download.
    virtual engine::DownloadOutcome download_model(std::string_view id, const engine::DownloadProgressCallback&) = 0;
    virtual void cancel_download(std::string_view id) = 0;
    // The error is the text shown to the user. Loaded engines of the model go first.
    virtual std::expected<void, SpeechError> delete_model(std::string_view id) = 0;
    virtual std::expected<engine::UiModel, SpeechError> import_model(const std::filesystem::path& file) = 0;

    // Loads what the next dictation with the model needs; failures are only logged.
    virtual void preload_model(std::string_view id, const engine::Accelerator&) = 0;
    // Blocks for the load (if needed), the language identification (if needed) and
    // the recognition. `samples`: 16 kHz mono.
    virtual std::expected<engine::Transcript, SpeechError>
    transcribe(std::string_view id, std::span<const float> samples, const TranscribeOptions&) = 0;

    // A recognizer of the streaming model, owned by the caller until it hands it back
    // with park_streaming; one that is not handed back is simply destroyed.
    virtual std::expected<std::unique_ptr<engine::LiveRecognizer>, SpeechError> open_streaming(std::string_view id) = 0;
    virtual void park_streaming(std::string_view id, std::unique_ptr<engine::LiveRecognizer>) = 0;

    // Destroys every engine and parked recognizer unused for at least `idle`; one in
    // use right now is never waited for and stays.
    virtual void unload_idle(std::chrono::steady_clock::duration idle) = 0;
    // When unload_idle with the same idle time would next destroy something; none when
    // nothing is loaded or parked.
    virtual std::optional<std::chrono::steady_clock::time_point>
    next_unload_deadline(std::chrono::steady_clock::duration idle) = 0;

    // The machine's GPUs as found the first time they were asked for.
    virtual std::vector<engine::GpuInfo> list_gpus() = 0;
    virtual std::optional<engine::GpuInfo> resolve_gpu(const engine::Accelerator&) = 0;

protected:
    SpeechService() = default;
    SpeechService(const SpeechService&) = delete;
    SpeechService& operator=(const SpeechService&) = delete;
};

} // namespace tobrin::app
