/*
 * Relays calls of the speech interface one to one to an inner back end, which a shared pointer
 * keeps alive. Arguments go on as they came, and results and errors come back unchanged. The class
 * adds no state, lock or cache, so its timing and threading are those of the inner object. A
 * derived class changes one call and reaches the original behaviour through the protected pointer.
 * Calls the inner back end makes on itself stay inside it and do not pass through such an
 * override.
 */
#pragma once

// A speech back end that passes every call to another one: test back ends derive from
// it and override only the calls they change.

#include "app/speech/speech_service.h"

#include <memory>

namespace tobrin::testing {

class ForwardingSpeechService : public app::SpeechService {
public:
    // The pointer must not be null: the forwarding methods dereference it without a check.
    explicit ForwardingSpeechService(std::shared_ptr<app::SpeechService> inner)
        : m_inner(std::move(inner))
    {
    }

    std::vector<engine::UiModel> list_models(bool gpu) override { return m_inner->list_models(gpu); }
    bool is_model_ready(std::string_view id) override { return m_inner->is_model_ready(id); }
    app::ModelAvailability model_availability(std::string_view id) override { return m_inner->model_availability(id); }
    bool is_streaming_model(std::string_view id) override { return m_inner->is_streaming_model(id); }
    // The id and the language span are views, so the caller's strings must stay alive until the
    // inner call returns.
    std::optional<app::LanguageIdModel> language_id_model(std::string_view id,
                                                          std::span<const std::string> languages) override
    {
        return m_inner->language_id_model(id, languages);
    }
    engine::DownloadOutcome download_model(std::string_view id,
                                           const engine::DownloadProgressCallback& progress) override
    {
        return m_inner->download_model(id, progress);
    }
    void cancel_download(std::string_view id) override { m_inner->cancel_download(id); }
    std::expected<void, app::SpeechError> delete_model(std::string_view id) override
    {
        return m_inner->delete_model(id);
    }
    std::expected<engine::UiModel, app::SpeechError> import_model(const std::filesystem::path& file) override
    {
        return m_inner->import_model(file);
    }
    void preload_model(std::string_view id, const engine::Accelerator& accelerator) override
    {
        m_inner->preload_model(id, accelerator);
    }
    std::expected<engine::Transcript, app::SpeechError> transcribe(std::string_view id, std::span<const float> samples,
                                                                   const app::TranscribeOptions& options) override
    {
        return m_inner->transcribe(id, samples, options);
    }
    std::expected<std::unique_ptr<engine::LiveRecognizer>, app::SpeechError>
    open_streaming(std::string_view id) override
    {
        return m_inner->open_streaming(id);
    }
    // Ownership moves on to the inner back end; after the call the caller's pointer is empty.
    void park_streaming(std::string_view id, std::unique_ptr<engine::LiveRecognizer> recognizer) override
    {
        m_inner->park_streaming(id, std::move(recognizer));
    }
    void unload_idle(std::chrono::steady_clock::duration idle) override { m_inner->unload_idle(idle); }
    std::optional<std::chrono::steady_clock::time_point>
    next_unload_deadline(std::chrono::steady_clock::duration idle) override
    {
        return m_inner->next_unload_deadline(idle);
    }
    std::vector<engine::GpuInfo> list_gpus() override { return m_inner->list_gpus(); }
    std::optional<engine::GpuInfo> resolve_gpu(const engine::Accelerator& accelerator) override
    {
        return m_inner->resolve_gpu(accelerator);
    }

protected:
    // Shared, so a test can keep its own pointer to the same back end and inspect it while this
    // object is in use.
    std::shared_ptr<app::SpeechService> m_inner;
};

} // namespace tobrin::testing
