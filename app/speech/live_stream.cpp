/*
 * Runs a streaming recognizer on its own thread, feeds it blocks of audio from a channel and shows
 * its text as it changes. The first text shown and the final transcript come from the same
 * recognizer, which is borrowed from the speech service and given back after its finish.
 * LiveStream holds the sending side; finish_live_stream adds the last samples, closes the channel
 * and waits for the thread's result. Cancelling silences the live text but leaves the recognizer
 * running to its regular end.
 */
#include "app/speech/live_stream.h"

#include "app/core/core.h"
#include "app/core/events.h"
#include "app/speech/speech_service.h"

#include "tobrin-base/log.h"

namespace tobrin::app {

namespace {

constexpr std::string_view kLiveStreamLog = "tobrin_lib::stream";

} // namespace

engine::TranscribeRequest live_stream_request(const store::Settings& settings)
{
    engine::TranscribeRequest request;
    request.languages = settings.spoken_languages;
    // With no language or several, `language` stays unset and just the list is passed on; ["de"]
    // sets it to "de", while ["de", "en"] does not.
    if (settings.spoken_languages.size() == 1)
        request.language = settings.spoken_languages.front();
    return request;
}

ClipResult run_live_text_stream(const store::Settings& settings, std::shared_ptr<Core> core, BlockChannel& blocks,
                                std::uint64_t generation)
{
    std::string model_id = settings.selected_model_id.value_or("");
    auto opened = core->speech()->open_streaming(model_id);
    if (!opened) {
        // Later blocks of the dictation thread are dropped instead of queued.
        blocks.close();
        if (opened.error().kind() == SpeechErrorKind::NoModel)
            return std::unexpected(Notice::error(std::string(kNoticeNoModel)));
        return std::unexpected(Notice::error(std::string(kNoticeUnknown), std::string(opened.error().message())));
    }
    auto recognizer = std::move(*opened);
    recognizer->update_request(live_stream_request(settings));

    std::uint64_t samples_fed = 0;
    std::uint64_t updates = 0;
    // Starts empty, so a recognizer that has no words yet causes no event.
    std::string last_sent;
    while (auto block = blocks.receive()) {
        recognizer->accept_audio(*block);
        samples_fed += block->size();
        std::string text = recognizer->current_text();
        // After a cancel the audio is still consumed, so the recognizer ends in step,
        // but nothing more is shown.
        if (text == last_sent || core->dictation_generation().current() != generation)
            continue;
        ++updates;
        TOBRIN_LOG_DEBUG(kLiveStreamLog, "live text at {:.1f} s: {}", static_cast<double>(samples_fed) / 16000.0, text);
        emit_live_text(core->events(), text, LiveTextStage::Partial);
        // Updated after the event is sent, since the move empties `text`. It holds what was last
        // shown, against which the next text is compared.
        last_sent = std::move(text);
    }

    // Also reached after a cancel. The recognizer must be finished before it is parked, and the
    // parking must come before model_id is moved into the result.
    auto transcript = recognizer->finish();
    core->speech()->park_streaming(model_id, std::move(recognizer));
    TOBRIN_LOG_INFO(kLiveStreamLog, "stream finished: {:.1f} s of audio, {} live updates, final in {} ms",
                    static_cast<double>(samples_fed) / 16000.0, updates, transcript.elapsed_ms);
    return ClipTranscript {
        .text = std::move(transcript.text),
        .model_id = std::move(model_id),
        .language = std::move(transcript.language),
        .lost_chunks = 0,
        .engine = store::EngineMode::Local,
    };
}

LiveStream::LiveStream(LiveWorker<std::vector<float>, ClipResult> worker, std::chrono::steady_clock::time_point now)
    : last_tick(now)
    , m_worker(std::move(worker))
{
}

std::expected<LiveStream, SpeechError> LiveStream::start(store::Settings settings, std::shared_ptr<Core> core,
                                                         std::uint64_t generation,
                                                         std::chrono::steady_clock::time_point now)
{
    auto worker = LiveWorker<std::vector<float>, ClipResult>::start(
        "tobrin-stream", [settings = std::move(settings), core = std::move(core), generation](BlockChannel& blocks) {
            // The captured settings live in the thread's function, so the reference passed here
            // stays valid for the whole run.
            return run_live_text_stream(settings, core, blocks, generation);
        });
    if (!worker)
        return std::unexpected(worker.error());
    return LiveStream(std::move(*worker), now);
}

void LiveStream::send_block(std::vector<float> samples)
{
    // The answer is ignored: if the recognizer could not be opened, the channel is closed and the
    // reason comes out of finish_live_stream.
    m_worker.send(std::move(samples));
}

ClipResult finish_live_stream(LiveStream stream, std::vector<float> tail)
{
    // Must go in before finish closes the channel, or the last words would be missing from the
    // transcript.
    if (!tail.empty())
        stream.m_worker.send(std::move(tail));
    auto result = stream.m_worker.finish();
    // Two levels of failure: an empty optional means the thread ended without a result, while a
    // failure to open the recognizer lies inside the result and is passed on below.
    if (!result)
        return std::unexpected(Notice::error(std::string(kNoticeUnknown), "stream thread panicked"));
    return std::move(*result);
}

} // namespace tobrin::app
