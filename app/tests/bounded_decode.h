#pragma once

// A speech back end that bounds how many tokens each Whisper decode may give, and
// passes everything else to the real one. Random or zero test weights never end a
// segment, so every decode would run to whisper.cpp's own token limit: slow tests,
// and benchmark figures that no speech gives.

#include "app/speech_service.h"

#include <functional>
#include <memory>

namespace tobrin::testing {

class BoundedDecode final : public app::SpeechService {
public:
    // The most tokens for one call, given its audio.
    using Bound = std::function<int(std::span<const float> samples)>;

    BoundedDecode(std::shared_ptr<app::SpeechService> inner, Bound bound)
        : m_inner(std::move(inner))
        , m_bound(std::move(bound))
    {
    }

    std::vector<engine::UiModel> list_models(bool gpu) override { return m_inner->list_models(gpu); }
    bool is_model_ready(std::string_view id) override { return m_inner->is_model_ready(id); }
    bool is_streaming_model(std::string_view id) override { return m_inner->is_streaming_model(id); }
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
    std::expected<void, std::string> delete_model(std::string_view id) override { return m_inner->delete_model(id); }
    std::expected<engine::UiModel, std::string> import_model(const std::filesystem::path& file) override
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
        auto bounded = options;
        bounded.max_tokens = m_bound(samples);
        return m_inner->transcribe(id, samples, bounded);
    }
    std::expected<std::unique_ptr<engine::LiveRecognizer>, app::SpeechError>
    open_streaming(std::string_view id) override
    {
        return m_inner->open_streaming(id);
    }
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

private:
    std::shared_ptr<app::SpeechService> m_inner;
    Bound m_bound;
};

} // namespace tobrin::testing
