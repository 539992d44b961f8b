#pragma once

// LocalSpeech: the one implementation of SpeechService. It keeps at most one engine
// of each kind loaded and reuses it while the same model and accelerator are asked
// for:
//
//   main slot       the offline engine `transcribe` runs
//   language slot   a Whisper engine naming the spoken language for Canary and
//                   Cohere models, whose recognizers cannot tell it themselves
//   parked slot     a streaming recognizer kept between live sessions
//
// Invariants:
// 1. Each slot has its own mutex, and no operation holds two of them (transcribe lets
//    go of the language slot before it takes the main slot; unloading a model visits
//    the slots one after another), so there is no lock order.
// 2. An engine is used only by the thread holding its slot's lock; the main slot's
//    lock is held for the whole load and recognition, so local transcriptions run one
//    at a time.
// 3. A slot holds at most one engine, and the old one is destroyed before a new one
//    is built: two large models are never in memory at once.
// 4. unload_idle and next_unload_deadline never wait: a slot whose lock is held is
//    in use and neither unloaded nor counted.
// 5. When a model is deleted or replaced by an import, no slot keeps serving it.

#include "app/speech/speech_service.h"

#include "tobrin-engine/catalog.h"
#include "tobrin-engine/store.h"

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tobrin::app {

// How LocalSpeech builds engines and finds GPUs; tests put fakes here.
struct SpeechLoaders {
    std::function<std::expected<std::unique_ptr<engine::Engine>, engine::EngineError>(
        const engine::ModelStore&, std::string_view id, const engine::Accelerator&)>
        load_engine;
    std::function<std::expected<std::unique_ptr<engine::LiveRecognizer>, engine::EngineError>(const engine::ModelStore&,
                                                                                              std::string_view id)>
        load_streaming;
    std::function<std::vector<engine::GpuDevice>()> list_gpus;
};

// The real engines (whisper.cpp, sherpa-onnx) with the text language identifier,
// and ggml's device registry.
SpeechLoaders default_speech_loaders();

using SteadyNow = std::function<std::chrono::steady_clock::time_point()>;

struct EngineSlot {
    engine::Accelerator accelerator; // as asked for, also after a fall-back to Auto
    std::string model_id;
    std::chrono::steady_clock::time_point last_used;
    std::unique_ptr<engine::Engine> engine;
};

struct ParkedRecognizer {
    std::string model_id;
    std::chrono::steady_clock::time_point last_used;
    std::unique_ptr<engine::LiveRecognizer> recognizer;
};

// The user's languages (in their order) the Canary or Cohere model supports, when
// there are at least two to choose between; empty otherwise and for other families.
std::vector<std::string> language_id_candidates(const engine::ModelInfo&, std::span<const std::string> languages);

// The smallest installed multilingual Whisper model of `models` (ties keep their
// order); else "whisper-base", not installed, when it is listed; else none.
std::optional<LanguageIdModel> pick_language_id_model(std::span<const engine::ModelInfo> models,
                                                      const std::function<bool(std::string_view id)>& is_ready);

// Whether `translate` reaches the engine: only multilingual Whisper models that are
// not "turbo" distillations (those were trained without the translate task).
bool honours_translate(const engine::ModelInfo&);

class LocalSpeech final : public SpeechService, private engine::EngineSlots {
public:
    LocalSpeech(std::filesystem::path models_folder, std::vector<engine::ModelInfo> catalog,
                SpeechLoaders loaders = default_speech_loaders(), SteadyNow now = {},
                engine::ModelStoreOptions store_options = {});
    ~LocalSpeech() override;

    const engine::ModelStore& store() const { return m_store; }

    std::vector<engine::UiModel> list_models(bool dedicated_gpu) override;
    bool is_model_ready(std::string_view id) override;
    ModelAvailability model_availability(std::string_view id) override;
    bool is_streaming_model(std::string_view id) override;
    std::optional<LanguageIdModel> language_id_model(std::string_view id,
                                                     std::span<const std::string> languages) override;
    engine::DownloadOutcome download_model(std::string_view id, const engine::DownloadProgressCallback&) override;
    void cancel_download(std::string_view id) override;
    std::expected<void, SpeechError> delete_model(std::string_view id) override;
    std::expected<engine::UiModel, SpeechError> import_model(const std::filesystem::path& file) override;
    void preload_model(std::string_view id, const engine::Accelerator&) override;
    std::expected<engine::Transcript, SpeechError> transcribe(std::string_view id, std::span<const float> samples,
                                                              const TranscribeOptions&) override;
    std::expected<std::unique_ptr<engine::LiveRecognizer>, SpeechError> open_streaming(std::string_view id) override;
    void park_streaming(std::string_view id, std::unique_ptr<engine::LiveRecognizer>) override;
    void unload_idle(std::chrono::steady_clock::duration idle) override;
    std::optional<std::chrono::steady_clock::time_point>
    next_unload_deadline(std::chrono::steady_clock::duration idle) override;
    std::vector<engine::GpuInfo> list_gpus() override;
    std::optional<engine::GpuInfo> resolve_gpu(const engine::Accelerator&) override;

private:
    // EngineSlots: the store calls it before it removes or replaces a model's files.
    void unload_model(std::string_view model_id) override;

    std::expected<void, SpeechError> ensure_loaded(std::optional<EngineSlot>& slot, std::string_view id,
                                                   const engine::Accelerator&);
    std::optional<std::string> identify_language(std::span<const float> samples,
                                                 std::span<const std::string> candidates, const engine::Accelerator&);
    std::optional<LanguageIdModel> pick_language_id_model();
    const std::vector<engine::GpuDevice>& gpu_devices();
    std::chrono::steady_clock::time_point now() const { return m_now(); }

    engine::ModelStore m_store; // the downloads map lives in here, under its own mutex
    SpeechLoaders m_loaders;
    SteadyNow m_now;

    std::mutex m_main_mutex;
    std::optional<EngineSlot> m_main;
    std::mutex m_language_mutex;
    std::optional<EngineSlot> m_language;
    std::mutex m_parked_mutex;
    std::optional<ParkedRecognizer> m_parked;

    std::once_flag m_gpus_built;
    std::vector<engine::GpuDevice> m_gpus;
};

} // namespace tobrin::app
