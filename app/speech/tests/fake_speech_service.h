/*
 * Stands in for the speech service with canned state: setters fill it, the overridden methods
 * answer from it or append to it, and getters return copies of what was recorded. One mutex guards
 * all fields. The responder and the opener are copied under that lock but run after it is
 * released, so they may block, throw or call back into the fake while other threads go on using
 * it. Methods without a setter give fixed answers.
 */
#pragma once

// A speech back end for tests of its callers: it records every transcription and
// streaming request and answers through a function the test sets. Any thread may
// call it.

#include "app/speech/speech_service.h"

#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace tobrin::testing {

// Owns copies of the samples and options, because the caller passes a view whose buffer may be
// gone when the test looks at the call.
struct TranscribeCall {
    std::string model_id;
    std::vector<float> samples;
    app::TranscribeOptions options;
};

class FakeSpeechService final : public app::SpeechService {
public:
    using Answer = std::expected<engine::Transcript, app::SpeechError>;
    using Responder = std::function<Answer(const TranscribeCall&)>;
    using StreamOpener =
        std::function<std::expected<std::unique_ptr<engine::LiveRecognizer>, app::SpeechError>(std::string_view id)>;

    // Until set: every transcription fails with NoModel, no model is ready or
    // streaming, open_streaming fails with NoModel, and nothing is loaded to unload.
    void respond_with(Responder responder)
    {
        // May be replaced between calls. A transcription already running keeps the function it
        // copied.
        std::lock_guard lock(m_mutex);
        m_responder = std::move(responder);
    }
    void open_streams_with(StreamOpener opener)
    {
        std::lock_guard lock(m_mutex);
        m_opener = std::move(opener);
    }
    void set_ready(std::string id)
    {
        // Adding the same id twice changes nothing, and there is no way to make a model unready
        // again.
        std::lock_guard lock(m_mutex);
        m_ready.insert(std::move(id));
    }
    // A model the fake knows but has not installed: downloading, or not downloaded.
    void set_availability(std::string id, app::ModelAvailability availability)
    {
        std::lock_guard lock(m_mutex);
        m_availability[std::move(id)] = availability;
    }
    void set_streaming(std::string id)
    {
        std::lock_guard lock(m_mutex);
        m_streaming.insert(std::move(id));
    }
    // What next_unload_deadline answers.
    void set_unload_deadline(std::optional<std::chrono::steady_clock::time_point> deadline)
    {
        std::lock_guard lock(m_mutex);
        m_unload_deadline = deadline;
    }

    std::vector<TranscribeCall> calls() const
    {
        // A copy, so a test can walk through it while a worker thread adds calls. It does not grow
        // afterwards; ask again for newer calls.
        std::lock_guard lock(m_mutex);
        return m_calls;
    }
    std::vector<std::string> parked() const
    {
        std::lock_guard lock(m_mutex);
        return m_parked;
    }
    std::vector<std::string> preloads() const
    {
        std::lock_guard lock(m_mutex);
        return m_preloads;
    }
    // The idle times unload_idle was called with.
    std::vector<std::chrono::steady_clock::duration> unloads() const
    {
        std::lock_guard lock(m_mutex);
        return m_unloads;
    }

    std::vector<engine::UiModel> list_models(bool) override { return {}; }
    bool is_model_ready(std::string_view id) override
    {
        std::lock_guard lock(m_mutex);
        // The set compares strings only, so the view has to be turned into a string for the
        // lookup.
        return m_ready.contains(std::string(id));
    }
    app::ModelAvailability model_availability(std::string_view id) override
    {
        std::lock_guard lock(m_mutex);
        // Ready wins: an id passed to set_ready answers Ready even if set_availability gave it
        // another state. An id known to neither is Unknown.
        if (m_ready.contains(std::string(id)))
            return app::ModelAvailability::Ready;
        auto known = m_availability.find(std::string(id));
        return known == m_availability.end() ? app::ModelAvailability::Unknown : known->second;
    }
    bool is_streaming_model(std::string_view id) override
    {
        std::lock_guard lock(m_mutex);
        return m_streaming.contains(std::string(id));
    }
    std::optional<app::LanguageIdModel> language_id_model(std::string_view, std::span<const std::string>) override
    {
        return std::nullopt;
    }
    engine::DownloadOutcome download_model(std::string_view, const engine::DownloadProgressCallback&) override
    {
        // Fails at once, without calling the progress callback.
        return { engine::DownloadOutcomeKind::Failure, "not in this fake" };
    }
    void cancel_download(std::string_view) override { }
    // Reports success but leaves the ready set alone, so a deleted model still counts as ready.
    std::expected<void, app::SpeechError> delete_model(std::string_view) override { return {}; }
    std::expected<engine::UiModel, app::SpeechError> import_model(const std::filesystem::path&) override
    {
        return std::unexpected(app::SpeechError(app::SpeechErrorKind::Failed, "not in this fake"));
    }
    void preload_model(std::string_view id, const engine::Accelerator&) override
    {
        std::lock_guard lock(m_mutex);
        // Only noted, repeats included; preloading does not make a model ready.
        m_preloads.emplace_back(id);
    }

    Answer transcribe(std::string_view id, std::span<const float> samples,
                      const app::TranscribeOptions& options) override
    {
        TranscribeCall call { std::string(id), { samples.begin(), samples.end() }, options };
        Responder responder;
        {
            std::lock_guard lock(m_mutex);
            // Recorded before the answer is sought, so calls() also counts transcriptions that
            // fail, throw or are still blocked in the responder.
            m_calls.push_back(call);
            responder = m_responder;
        }
        // Calling an empty std::function would throw, so the unset case is answered here.
        if (!responder)
            return std::unexpected(app::no_model_error());
        // Runs on the caller's thread, and an exception passes through to the caller.
        return responder(call);
    }

    std::expected<std::unique_ptr<engine::LiveRecognizer>, app::SpeechError>
    open_streaming(std::string_view id) override
    {
        StreamOpener opener;
        {
            // Opens are not recorded; a test that needs their number counts them in its opener.
            std::lock_guard lock(m_mutex);
            opener = m_opener;
        }
        if (!opener)
            return std::unexpected(app::no_model_error());
        return opener(id);
    }
    void park_streaming(std::string_view id, std::unique_ptr<engine::LiveRecognizer>) override
    {
        std::lock_guard lock(m_mutex);
        // Keeps just the id. The recognizer is destroyed with the parameter, so a later open never
        // gets it back.
        m_parked.emplace_back(id);
    }

    void unload_idle(std::chrono::steady_clock::duration idle) override
    {
        std::lock_guard lock(m_mutex);
        // Notes the idle time and unloads nothing.
        m_unloads.push_back(idle);
    }
    std::optional<std::chrono::steady_clock::time_point>
    next_unload_deadline(std::chrono::steady_clock::duration) override
    {
        // Ignores the idle time passed in and returns the deadline the test set, or none.
        std::lock_guard lock(m_mutex);
        return m_unload_deadline;
    }
    std::vector<engine::GpuInfo> list_gpus() override { return {}; }
    std::optional<engine::GpuInfo> resolve_gpu(const engine::Accelerator&) override { return std::nullopt; }

private:
    // Mutable so that the const getters can lock it too.
    mutable std::mutex m_mutex;
    Responder m_responder;
    StreamOpener m_opener;
    std::set<std::string> m_ready;
    std::map<std::string, app::ModelAvailability> m_availability;
    std::set<std::string> m_streaming;
    std::optional<std::chrono::steady_clock::time_point> m_unload_deadline;
    std::vector<std::string> m_preloads;
    std::vector<std::chrono::steady_clock::duration> m_unloads;
    std::vector<TranscribeCall> m_calls;
    std::vector<std::string> m_parked;
};

} // namespace tobrin::testing
