/*
 * Turns a long recording into text by cutting it into chunks, transcribing them one after another
 * and joining the texts. Both ways in, the live worker fed through a channel and the whole clip at
 * the stop, put their chunks through process_chunk and end in merge_chunk_results. A ChunkWorker
 * carries the state between these steps; its entries stand in recording order, on which the
 * context, the chunk numbers and the joined text depend. The live thread gives it back as its
 * result, so the merge has it to itself. The dictation's generation is compared before each
 * attempt, so a cancel takes effect between engine calls.
 */
#include "app/speech/chunks.h"

#include "app/core/core.h"
#include "app/core/events.h"
#include "app/speech/speech_service.h"

#include "tobrin-audio/dsp.h"
#include "tobrin-audio/split.h"
#include "tobrin-base/log.h"
#include "tobrin-base/unicode_text.h"
#include "tobrin-base/utf8.h"

#include <fmt/format.h>

#include <cmath>
#include <utility>

namespace tobrin::app {

namespace {

constexpr std::string_view kLog = "tobrin_lib::chunks";

using ChunkClock = std::chrono::steady_clock;

float seconds_of(std::uint64_t samples)
{
    // Samples are counted at 16000 per second: 24000 samples give 1.5 s.
    return static_cast<float>(samples) / 16000.0f;
}

std::int64_t milliseconds_since(ChunkClock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(ChunkClock::now() - start).count();
}

// The failure as the retry lines show it: its code, and its detail after a colon.
std::string failure_text(const Notice& notice)
{
    if (notice.detail)
        return fmt::format("{}: {}", notice.code, *notice.detail);
    return notice.code;
}

// "1:05" for 65.4 s: whole minutes, then the seconds that remain.
std::string minute_second(float start_secs)
{
    // Zero, negative, infinite and NaN starts all become 0, because converting such a value to an
    // unsigned integer could be undefined. Minutes are not carried into hours: 3725 s reads
    // "62:05".
    auto whole = start_secs > 0 && std::isfinite(start_secs) ? static_cast<std::uint64_t>(start_secs) : 0;
    return fmt::format("{}:{:02}", whole / 60, whole % 60);
}

// With 2 lost of 7 parts, at 65 s and 200 s, the text begins "2 of 7 parts could not be
// transcribed, at 1:05, 3:20", followed by the last failure's code in brackets if there is one.
// The failure's detail is left out.
Notice lost_chunks_notice(std::size_t lost, std::size_t parts, const std::vector<std::string>& times,
                          const std::optional<Notice>& last_failure)
{
    std::string code = last_failure ? fmt::format(" ({})", last_failure->code) : std::string();
    return Notice::warning(std::string(kNoticeChunkFailed),
                           fmt::format("{} of {} parts could not be transcribed, at {}{}. The audio is kept; retry "
                                       "the entry in History.",
                                       lost, parts, fmt::join(times, ", "), code));
}

std::optional<std::string> preceding_text(std::span<const ChunkEntry> entries)
{
    // Lost chunks are skipped rather than marked, so the engine does not get a placeholder as if
    // it had been spoken.
    return context_tail(join_chunk_texts(entries, LostChunks::Skip));
}

// Counts code points, not bytes, so an "é" stored in two bytes adds one. The loop ends because
// next_code_point moves `at` forward.
std::size_t chunk_character_count(std::string_view text)
{
    std::size_t count = 0;
    for (std::size_t at = 0; at < text.size(); ++count)
        base::next_code_point(text, at);
    return count;
}

// The failure of work whose dictation was cancelled: the caller discards it unseen.
Notice superseded_dictation_notice()
{
    return Notice::error(std::string(kNoticeUnknown), "the dictation was cancelled");
}

} // namespace

ChunkLengths chunk_lengths(const store::Settings& settings)
{
    // The engine mode is asked before the model, since a local model can be selected in Gemini
    // mode too, where it serves as the fall-back.
    if (settings.engine_mode == store::EngineMode::Gemini)
        return { 60.0f, 90.0f };
    // Imported models carry ids that begin with "custom-" and get the Whisper lengths, whose
    // maximum stays within the 30 s window. Without a selected model the general lengths below
    // apply.
    const auto& model = settings.selected_model_id;
    if (model && (model->starts_with("whisper") || model->starts_with("custom-")))
        return { 25.0f, 30.0f };
    return { 30.0f, 45.0f };
}

ChunkWorker new_chunk_worker(store::Settings settings, std::shared_ptr<Core> core)
{
    // The generation stays empty here. A caller that works for a dictation must set it before the
    // first chunk, or a cancel goes unnoticed.
    ChunkWorker worker;
    worker.settings = std::move(settings);
    worker.core = std::move(core);
    return worker;
}

bool chunk_work_superseded(const ChunkWorker& worker)
{
    // Any difference counts, not just a higher number. Without a generation the core is not asked
    // and the work goes on to its end.
    return worker.generation && worker.core->dictation_generation().current() != *worker.generation;
}

ChunkWorker run_chunk_worker(store::Settings settings, std::shared_ptr<Core> core, ChunkChannel& chunks,
                             std::uint64_t generation)
{
    ChunkWorker worker = new_chunk_worker(std::move(settings), std::move(core));
    worker.generation = generation;
    // After a cancel the loop keeps receiving and discarding until the channel closes, so the
    // queue still empties.
    while (auto chunk = chunks.receive()) {
        // A cancelled or superseded dictation spends no more engine time.
        if (chunk_work_superseded(worker))
            continue;
        process_chunk(worker, std::move(*chunk));
        // Asked again because the dictation may have been cancelled during the transcription, and
        // its text must not appear afterwards.
        if (!chunk_work_superseded(worker))
            emit_live_text(worker.core->events(), join_chunk_texts(worker.entries, LostChunks::Skip),
                           LiveTextStage::Partial);
    }
    return worker;
}

// Each path through here appends exactly one entry, also for silence and failure. The chunk
// number, the part count in the lost-chunk notice and the order of the joined text rest on that.
void process_chunk(ChunkWorker& worker, std::vector<float> samples)
{
    auto started = ChunkClock::now();
    std::size_t number = worker.entries.size() + 1;
    // The start must be read before samples_seen grows. After chunks of 30 s and 28 s it holds
    // 928000, so the third chunk starts at 58 s. The untrimmed length is added, which keeps the
    // times those of the recording.
    float start_secs = seconds_of(worker.samples_seen);
    float length_secs = seconds_of(samples.size());
    worker.samples_seen += samples.size();

    // A new trimmer and detector for each chunk, so nothing heard in the previous chunk affects
    // this trim.
    audio::SpeechTrimmer trimmer(worker.core->vad()());
    trimmer.feed(samples);
    auto speech = trimmer.finish_speech();
    if (!speech) {
        TOBRIN_LOG_INFO(kLog, "chunk {}: {:.1f} s at {:.1f} s, no speech", number, length_secs, start_secs);
        worker.entries.emplace_back(ChunkNoSpeech {});
        return;
    }
    auto [begin, end] = *speech;
    // Just the speech is copied. On failure this same copy goes into the entry, so the final retry
    // needs no second trim.
    std::vector<float> kept(samples.begin() + static_cast<long>(begin), samples.begin() + static_cast<long>(end));

    // Taken before this chunk's entry is appended, so the context ends with the text of the chunks
    // before it.
    auto context = preceding_text(worker.entries);
    auto result = transcribe_chunk(worker, kept, context);
    if (!result) {
        TOBRIN_LOG_WARN(kLog, "chunk {}: {:.1f} s at {:.1f} s failed: {} {}", number, length_secs, start_secs,
                        result.error().code, result.error().detail.value_or(""));
        // The start kept for the notice is that of the whole chunk, not of the speech inside it.
        worker.entries.emplace_back(ChunkFailed { std::move(kept), start_secs });
        worker.last_failure = std::move(result.error());
        return;
    }
    TOBRIN_LOG_INFO(kLog, "chunk {}: {:.1f} s at {:.1f} s, {} chars in {} ms", number, length_secs, start_secs,
                    chunk_character_count(result->text), milliseconds_since(started));
    // The text must be read before the result is moved into `first` below. An empty transcript
    // also counts as a success here.
    worker.entries.emplace_back(ChunkText { base::trimmed(result->text) });
    if (!worker.first)
        worker.first = std::move(*result);
}

// Makes up to three attempts. If Gemini fails chunk 3 twice, the third attempt is local; chunk 4
// then gets a single local attempt, and so does chunk 3 if the merge has to try it again.
ClipResult transcribe_chunk(ChunkWorker& worker, std::span<const float> samples,
                            const std::optional<std::string>& preceding)
{
    Core& core = *worker.core;
    const auto& settings = worker.settings;
    // Asked anew for each chunk. If the local model is no longer ready, a worker that had switched
    // to it goes back to two attempts with the dictation's own engine.
    bool fallback_possible = settings.engine_mode == store::EngineMode::Gemini && settings.selected_model_id
                             && core.speech()->is_model_ready(*settings.selected_model_id);
    std::optional<store::Settings> local;
    if (fallback_possible) {
        local = settings;
        local->engine_mode = store::EngineMode::Local;
    }
    // Every attempt asks first: a cancelled dictation's audio goes to no server.
    auto attempt = [&](const store::Settings& with) -> ClipResult {
        if (chunk_work_superseded(worker))
            return std::unexpected(superseded_dictation_notice());
        // No WAV file is passed, because the file holds the whole recording and not this chunk.
        return transcribe_clip(core, with, samples, std::nullopt, preceding);
    };
    if (fallback_possible && worker.local_fallback)
        return attempt(*local);

    auto result = attempt(settings);
    // A cancel returns at once, so it is neither logged as a retry nor taken for an engine failure
    // that would bring in the local model.
    if (result || chunk_work_superseded(worker))
        return result;
    TOBRIN_LOG_WARN(kLog, "chunk failed ({}), retrying", failure_text(result.error()));
    result = attempt(settings);
    if (result || !fallback_possible || chunk_work_superseded(worker))
        return result;
    TOBRIN_LOG_WARN(kLog, "chunk failed again ({}), using the local model for the rest", failure_text(result.error()));
    // Set before the local attempt, so the switch holds even if that attempt fails.
    worker.local_fallback = true;
    return attempt(*local);
}

ClipResult merge_chunk_results(ChunkWorker worker)
{
    std::size_t parts = worker.entries.size();
    std::vector<std::string> lost_at;
    // Goes from front to back, so a chunk recovered early in the loop is already part of the
    // context for a later retry.
    for (std::size_t i = 0; i < worker.entries.size(); ++i) {
        if (chunk_work_superseded(worker))
            return std::unexpected(superseded_dictation_notice()); // discarded by the caller: no lost-chunk notice
        auto* failed = std::get_if<ChunkFailed>(&worker.entries[i]);
        if (!failed)
            continue;
        // Limited to the entries before this chunk: text that was spoken after it would be the
        // wrong context.
        auto context = preceding_text(std::span(worker.entries).first(i));
        auto retried = transcribe_chunk(worker, failed->samples, context);
        if (!retried) {
            // The entry stays a ChunkFailed, which is what gets the lost mark when the texts are
            // joined below.
            lost_at.push_back(minute_second(failed->start_secs));
            worker.last_failure = std::move(retried.error());
            continue;
        }
        TOBRIN_LOG_INFO(kLog, "chunk {} recovered on the final retry", i + 1);
        // Replaces the entry that `failed` points into, so `failed` must not be used after this
        // line.
        worker.entries[i] = ChunkText { base::trimmed(retried->text) };
        // `first` is first in time, not in position. If chunk 1 failed and chunk 2 succeeded,
        // chunk 2 still supplies the model and language after chunk 1 is recovered.
        if (!worker.first)
            worker.first = std::move(*retried);
    }

    // Reached when all chunks were silent or failed. One failure among silent chunks is enough to
    // report an error instead of silence.
    if (!worker.first) {
        if (worker.last_failure)
            return std::unexpected(std::move(*worker.last_failure));
        // No chunk held speech: an empty text, which the caller reports as silence.
        return ClipTranscript {
            .text = {}, .model_id = {}, .language = {}, .lost_chunks = 0, .engine = worker.settings.engine_mode
        };
    }
    std::string text = join_chunk_texts(worker.entries, LostChunks::Mark);
    std::optional<Notice> lost_notice;
    // The list decides, not last_failure, which may be left from a chunk recovered since. When the
    // list has entries, the retries above have overwritten last_failure with that of the last
    // chunk lost.
    if (!lost_at.empty())
        lost_notice = lost_chunks_notice(lost_at.size(), parts, lost_at, worker.last_failure);
    // Model, language and engine describe the first success. If the local model took over later,
    // the engine is still the one that gave that first transcript.
    return ClipTranscript {
        .text = std::move(text),
        .model_id = std::move(worker.first->model_id),
        .language = std::move(worker.first->language),
        .lost_chunks = lost_at.size(),
        .engine = worker.first->engine,
        .lost_chunks_notice = std::move(lost_notice),
    };
}

ClipResult transcribe_in_chunks(const std::shared_ptr<Core>& core, const store::Settings& settings,
                                std::span<const float> samples, const std::filesystem::path& wav_file,
                                std::optional<std::uint64_t> generation)
{
    auto lengths = chunk_lengths(settings);
    auto ranges = audio::split_into_chunks(samples, lengths.min_secs, lengths.max_secs, core->vad());
    ChunkWorker worker = new_chunk_worker(settings, core);
    worker.generation = generation;
    if (chunk_work_superseded(worker))
        return std::unexpected(superseded_dictation_notice());
    // The whole clip is sent, not the range. With no ranges at all, the loop below does nothing
    // and the merge returns an empty transcript.
    if (ranges.size() == 1)
        return transcribe_clip(*core, settings, samples, wav_file, std::nullopt);

    auto started = ChunkClock::now();
    TOBRIN_LOG_INFO(kLog, "transcribing {:.1f} s in {} chunks", seconds_of(samples.size()), ranges.size());
    // The check runs again for each range, so after a cancel the remaining ranges are passed over
    // without being copied.
    for (auto [begin, end] : ranges)
        if (!chunk_work_superseded(worker))
            process_chunk(worker, std::vector<float>(samples.begin() + static_cast<long>(begin),
                                                     samples.begin() + static_cast<long>(end)));
    auto result = merge_chunk_results(std::move(worker));
    TOBRIN_LOG_INFO(kLog, "chunked transcription took {} ms", milliseconds_since(started));
    return result;
}

LiveChunks::LiveChunks(LiveWorker<std::vector<float>, ChunkWorker> worker, ChunkLengths lengths, audio::VadFactory vad,
                       std::function<bool()> vad_ready, ChunkClock::time_point now)
    : last_tick(now)
    , m_worker(std::move(worker))
    , m_lengths(lengths)
    , m_vad(std::move(vad))
    , m_vad_ready(std::move(vad_ready))
{
}

std::expected<LiveChunks, SpeechError> LiveChunks::start(store::Settings settings, std::shared_ptr<Core> core,
                                                         std::uint64_t generation, ChunkClock::time_point now)
{
    // The lengths, the detector factory and the readiness check must be taken before settings and
    // core are moved into the thread's function below.
    auto lengths = chunk_lengths(settings);
    auto vad = core->vad();
    auto vad_ready = [core] { return core->vad_ready(); };
    auto worker = LiveWorker<std::vector<float>, ChunkWorker>::start(
        "tobrin-chunks", [settings = std::move(settings), core = std::move(core), generation](ChunkChannel& chunks) {
            // The captures are const inside this lambda, so the worker gets its own copies of the
            // settings and of the shared pointer.
            return run_chunk_worker(settings, core, chunks, generation);
        });
    if (!worker)
        return std::unexpected(worker.error());
    return LiveChunks(std::move(*worker), lengths, std::move(vad), std::move(vad_ready), now);
}

void LiveChunks::feed(std::span<const float> samples)
{
    // Appended before the readiness check, so audio that arrives while the model loads is kept.
    m_pending.insert(m_pending.end(), samples.begin(), samples.end());
    // This runs on the dictation thread: waiting here for the detector's model would
    // hold up the stop, and the recording would run on past the user's release. The
    // audio stays pending; a later tick cuts it, or the stop hands it over whole.
    if (!m_vad_ready()) {
        if (!std::exchange(m_told_vad_wait, true))
            TOBRIN_LOG_INFO(kLog, "live chunks wait for the voice-activity model");
        return;
    }
    // A loop, because several chunks may be due at once, for example after a long wait for the
    // model. It ends when no cut is found in what remains.
    while (auto cut = audio::find_cut_point(m_pending, m_lengths.min_secs, m_lengths.max_secs, m_vad)) {
        // A cut past the end would make the iterators below invalid, so it is limited to what is
        // there.
        std::size_t length = std::min(*cut, m_pending.size());
        std::vector<float> chunk(m_pending.begin(), m_pending.begin() + static_cast<long>(length));
        // The remainder moves to the front, so the next search starts right after this cut.
        m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<long>(length));
        TOBRIN_LOG_INFO(kLog, "live chunk {} queued: {:.1f} s", m_chunks_queued + 1, seconds_of(length));
        m_worker.send(std::move(chunk)); // dropped when the worker is gone
        ++m_chunks_queued;
    }
}

ClipResult finish_live_chunks(LiveChunks chunks, std::span<const float> tail)
{
    // Pending audio comes before the tail, which is the order in which it was recorded.
    auto rest = std::move(chunks.m_pending);
    rest.insert(rest.end(), tail.begin(), tail.end());
    float tail_secs = seconds_of(rest.size());
    // Unlike feed, this does not ask whether the detector is ready: nothing can be put off to a
    // later tick any more.
    auto ranges = audio::split_into_chunks(rest, chunks.m_lengths.min_secs, chunks.m_lengths.max_secs, chunks.m_vad);
    for (auto [begin, end] : ranges)
        if (end > begin)
            chunks.m_worker.send(
                std::vector<float>(rest.begin() + static_cast<long>(begin), rest.begin() + static_cast<long>(end)));
    // Everything must be queued before this call: it closes the channel, and a later send would be
    // refused.
    auto worker = chunks.m_worker.finish();
    if (!worker)
        return std::unexpected(Notice::error(std::string(kNoticeUnknown), "chunk thread panicked"));
    TOBRIN_LOG_INFO(kLog, "live chunks: {} (tail {:.1f} s)", worker->entries.size(), tail_secs);
    return merge_chunk_results(std::move(*worker));
}

} // namespace tobrin::app
