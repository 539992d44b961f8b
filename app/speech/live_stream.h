#pragma once

// Live text with a local streaming model: the worker "tobrin-stream" pushes the
// blocks of samples the dictation thread sends every 100 ms into a live recognizer
// and sends the page each new partial text as "live-text". At the stop the
// transcription thread sends the last samples, closes the channel and takes the
// final transcript, which comes from the recognizer's finish (it may still change
// words once the input ends), not from the last live text.

#include "app/speech/live_worker.h"
#include "app/speech/transcribe_clip.h"

#include "tobrin-engine/engine.h"
#include "tobrin-store/settings.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace tobrin::app {

class Core;

using BlockChannel = base::Channel<std::vector<float>>;

// What the streaming recognizer is asked for: the user's languages, the one language
// when there is exactly one; no custom words, never a translation.
engine::TranscribeRequest live_stream_request(const store::Settings&);

// The body of "tobrin-stream". A recognizer that cannot be opened ends it at once
// with the failure; otherwise it runs until the channel closes and hands the
// recognizer back to the speech back end for the next dictation.
ClipResult run_live_text_stream(const store::Settings&, std::shared_ptr<Core>, BlockChannel&, std::uint64_t generation);

// The stream worker of a running dictation. Dropping it closes the worker's channel;
// the worker then finishes and parks its recognizer on its own.
class LiveStream {
public:
    static std::expected<LiveStream, SpeechError>
    start(store::Settings, std::shared_ptr<Core>, std::uint64_t generation, std::chrono::steady_clock::time_point now);

    // One block of new samples; dropped when the worker has ended.
    void send_block(std::vector<float> samples);

    std::chrono::steady_clock::time_point last_tick;

private:
    friend ClipResult finish_live_stream(LiveStream, std::vector<float> tail);
    LiveStream(LiveWorker<std::vector<float>, ClipResult>, std::chrono::steady_clock::time_point);

    LiveWorker<std::vector<float>, ClipResult> m_worker;
};

// At the stop: the tail as one more block, then the worker's final transcript.
ClipResult finish_live_stream(LiveStream, std::vector<float> tail);

} // namespace tobrin::app
