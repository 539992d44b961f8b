#pragma once

// Chunked transcription. Offline models and Gemini take a finished piece of audio,
// not a stream, so a long recording is cut at pauses into chunks of bounded length,
// each transcribed on its own, and the texts are joined (chunk_join.h).
//
// While the user speaks, the dictation thread hands every chunk it cuts to the chunk
// worker ("tobrin-chunks"), which transcribes it at once and shows the text so far as
// live text; at the stop only the rest of the recording and the final retries are
// left. Without a live session, transcribe_in_chunks does the same work at the stop.
//
// Per chunk: a voice-activity trim (a chunk without speech is skipped), the end of
// the text so far as context, two attempts, and for Gemini a fall-back to the local
// model. Chunks that still failed get one more try at the merge; what stays lost is
// "[…]" in the text and the warning "chunk_failed".

#include "app/core/notice.h"
#include "app/speech/chunk_join.h"
#include "app/speech/live_worker.h"
#include "app/speech/transcribe_clip.h"

#include "tobrin-audio/vad.h"
#include "tobrin-store/settings.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tobrin::app {

class Core;

inline constexpr std::string_view kNoticeChunkFailed = "chunk_failed";

// Seconds, for find_cut_point and split_into_chunks: Gemini takes long pieces well;
// Whisper's window is 30 s.
struct ChunkLengths {
    float min_secs { 30.0f };
    float max_secs { 45.0f };
};
ChunkLengths chunk_lengths(const store::Settings&);

// The chunked transcription of one dictation.
struct ChunkWorker {
    store::Settings settings;
    std::shared_ptr<Core> core;
    std::vector<ChunkEntry> entries;
    std::uint64_t samples_seen { 0 };    // of every chunk received; a chunk starts at this / 16000 s
    std::optional<ClipTranscript> first; // the first success: model, language and engine of the result
    std::optional<Notice> last_failure;
    bool local_fallback { false }; // Gemini failed a chunk twice; the local model took over
    // The dictation this work is for: once its generation moves (a cancel, a newer
    // dictation), nothing more is sent to an engine. None for work no dictation owns.
    std::optional<std::uint64_t> generation {};
};

// Whether the dictation the work is for was cancelled or superseded.
bool chunk_work_superseded(const ChunkWorker&);

ChunkWorker new_chunk_worker(store::Settings, std::shared_ptr<Core>);

using ChunkChannel = base::Channel<std::vector<float>>;

// The body of "tobrin-chunks": processes every chunk received while the dictation's
// generation stays `generation`, showing the text so far after each, until the
// channel closes.
ChunkWorker run_chunk_worker(store::Settings, std::shared_ptr<Core>, ChunkChannel&, std::uint64_t generation);

// Appends the chunk's entry: its text, no speech, or the failure kept for a retry.
void process_chunk(ChunkWorker&, std::vector<float> samples);

// Two attempts with the dictation's engine; for Gemini with a local model ready, a
// third with the local model, which then takes every later chunk.
ClipResult transcribe_chunk(ChunkWorker&, std::span<const float> samples, const std::optional<std::string>& preceding);

// The final retry of failed chunks and the joined text. A failure only when no chunk
// gave a transcript and at least one failed.
ClipResult merge_chunk_results(ChunkWorker);

// The whole clip at the stop, without a live session. A clip that is one chunk goes
// as it is (from its WAV file, for Gemini), without trim or retry. With a dictation's
// `generation`, no chunk is sent once it moved, and the result is then a failure for
// the caller to discard.
ClipResult transcribe_in_chunks(const std::shared_ptr<Core>&, const store::Settings&, std::span<const float> samples,
                                const std::filesystem::path& wav_file,
                                std::optional<std::uint64_t> generation = std::nullopt);

// The chunk worker of a running dictation and the audio the dictation thread has not
// cut yet. Dropping it closes the worker's channel: chunks still queued are then
// dropped unprocessed (their generation has moved on) and the worker ends.
//
// One thread owns it at a time, and nothing in it is locked. "tobrin-dictation" starts
// and feeds it while the recording runs. At the stop the dictation thread moves it
// into the transcription job (TranscriptionJob::live) and keeps nothing of it; from
// then on only "tobrin-transcribe" touches it, in finish_live_chunks, which takes it
// by value. The move is the hand-over, and starting the transcription thread with the
// job orders everything the dictation thread did to it before anything that thread does.
class LiveChunks {
public:
    // Starts "tobrin-chunks". The error is Failed with the system's reason.
    static std::expected<LiveChunks, SpeechError>
    start(store::Settings, std::shared_ptr<Core>, std::uint64_t generation, std::chrono::steady_clock::time_point now);

    // The live tick's work: appends what was recorded since the last tick and hands
    // every chunk that can be cut now to the worker. It never waits for the detector's
    // model: while that loads, the cuts wait for a later tick (or for the stop).
    void feed(std::span<const float> samples);

    std::chrono::steady_clock::time_point last_tick;
    std::uint64_t chunks_queued() const { return m_chunks_queued; }

private:
    friend ClipResult finish_live_chunks(LiveChunks, std::span<const float> tail);
    LiveChunks(LiveWorker<std::vector<float>, ChunkWorker>, ChunkLengths, audio::VadFactory,
               std::function<bool()> vad_ready, std::chrono::steady_clock::time_point);

    LiveWorker<std::vector<float>, ChunkWorker> m_worker;
    std::vector<float> m_pending;
    std::uint64_t m_chunks_queued { 0 };
    ChunkLengths m_lengths;
    audio::VadFactory m_vad;
    std::function<bool()> m_vad_ready;
    bool m_told_vad_wait { false };
};

// At the stop: cuts the rest of the recording (what was pending and `tail`), queues
// it, waits for the worker and merges.
ClipResult finish_live_chunks(LiveChunks, std::span<const float> tail);

} // namespace tobrin::app
