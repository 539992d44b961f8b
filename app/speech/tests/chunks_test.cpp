// Chunked transcription over the recording speech back end (and, for the Gemini
// fall-back and the lost-chunk notice, a loopback Gemini), with the test core's
// loudness detector: tone is speech, zeros are not.

#include "app/speech/chunks.h"

#include "app/core/core.h"
#include "app/core/tests/test_core.h"
#include "app/speech/live_session.h"
#include "app/speech/speech_service.h"

#include "platform/fake/fake_credential_store.h"
#include "tobrin-base/testing/log_capture.h"
#include "tobrin-cloud/api_keys.h"
#include "tobrin-cloud/testing/credentials.h"
#include "tobrin-cloud/tests/scripted_server.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace tobrin::app {
namespace {

using namespace std::chrono_literals;
using cloud::testing::ScriptedAnswer;
using tobrin::testing::LogCapture;
using tobrin::testing::SentEvent;
using tobrin::testing::TestCore;
using tobrin::testing::TranscribeCall;

// Samples per second of the mono audio used here, so n * kSecond is a clip of n seconds.
constexpr std::size_t kSecond = 16000;
using FakeSpeechAnswer = tobrin::testing::FakeSpeechService::Answer;

// Appends a square wave: 20 samples at 0.25, then 20 at -0.25, which at 16000 samples a second is
// 400 Hz. The level stays far above the 0.001 that another test expects to count as no speech.
void append_tone(std::vector<float>& samples, double seconds)
{
    // The cast rounds down, so a duration that is not a whole number of samples loses the
    // fraction.
    auto count = static_cast<std::size_t>(seconds * kSecond);
    for (std::size_t i = 0; i < count; ++i)
        samples.push_back((i % 40) < 20 ? 0.25f : -0.25f);
}

void append_silence(std::vector<float>& samples, double seconds)
{
    samples.insert(samples.end(), static_cast<std::size_t>(seconds * kSecond), 0.0f);
}

// Sentences of `speech` seconds with a pause of one second after each.
std::vector<float> dictation(double seconds, double speech = 8.0)
{
    // With the default of 8 s, each round adds 9 s, so the pauses begin at 8, 17, 26, 35, 44, 53 s
    // and so on. The cut positions expected by the tests below depend on this pattern.
    std::vector<float> samples;
    while (samples.size() < seconds * kSecond) {
        append_tone(samples, speech);
        append_silence(samples, 1.0);
    }
    // The loop overshoots by up to one round. For 70 s it builds 72 s, and the trim leaves the
    // clip ending inside the eighth sentence, so the last chunk has speech up to its final sample.
    samples.resize(static_cast<std::size_t>(seconds * kSecond));
    return samples;
}

// Keeps the order of logging, which lets tests index the result. With a worker thread running,
// lines of the two threads can interleave, and only a search is dependable.
std::vector<std::string> messages(const LogCapture& log, std::string_view target)
{
    std::vector<std::string> lines;
    for (const auto& record : log.records())
        if (record.target == target)
            lines.push_back(record.message);
    return lines;
}

// Takes the events out of the sink, including those of other kinds, which are dropped. A second
// call sees only what was emitted since, so a test cannot ask for live texts and then for notices
// of the same period.
std::vector<std::string> live_texts(tobrin::testing::FakeEventSink& events)
{
    std::vector<std::string> texts;
    for (const auto& event : events.take_all())
        if (event.event == kLiveTextEvent)
            texts.push_back(nlohmann::json::parse(event.payload).at("text").get<std::string>());
    return texts;
}

// Drains the sink in the same way as live_texts. The events are moved out, which is fine because
// take_all has already handed them over.
std::vector<SentEvent> chunk_notices(tobrin::testing::FakeEventSink& events)
{
    std::vector<SentEvent> found;
    for (auto& event : events.take_all())
        if (event.event == kNoticeEvent)
            found.push_back(std::move(event));
    return found;
}

// Waits, with a deadline, until `done` holds: for work on threads the test cannot join.
template<typename Condition>
bool eventually(Condition done)
{
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!done() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    // Asks once more after the loop, so a condition that became true just as the deadline passed
    // still counts. The condition is therefore called at least twice and must not use anything up.
    return done();
}

// Runs against the local engine with a Whisper model, which gives chunks of 25 to 30 s. The
// default responder uses m_answers of this fixture, so a test that leaves a worker thread behind
// has to wait for it to end before returning.
class ChunksTest : public ::testing::Test {
protected:
    ChunksTest()
    {
        settings.selected_model_id = "whisper-base";
        settings.spoken_languages = { "en" };
        // Each call answers "part N" in the order the calls come.
        test.speech->respond_with([this](const TranscribeCall&) {
            return engine::Transcript { "part " + std::to_string(++m_answers), "en", 1 };
        });
    }

    // A worker without a thread: the test calls process_chunk itself and can read entries,
    // samples_seen and the other fields between calls without waiting. Settings a test needs are
    // changed before this call.
    ChunkWorker worker() { return new_chunk_worker(settings, test.core); }

    TestCore test;
    store::Settings settings = store::default_settings();
    // Atomic because the responder runs on the worker thread in the live tests and on the test's
    // thread in the others.
    std::atomic<int> m_answers { 0 };
};

TEST(ChunkLengths, FollowTheEngineAndTheModel)
{
    auto settings = store::default_settings();
    struct Case {
        store::EngineMode engine;
        std::optional<std::string> model;
        float min_secs;
        float max_secs;
    };
    // The engine is decided before the model: with Gemini the selected whisper-base changes
    // nothing. Locally, the custom large-v3 model gets the same lengths as whisper-base, while no
    // model at all gets the longer ones of the Parakeet model.
    const Case cases[] = {
        { store::EngineMode::Gemini, "whisper-base", 60, 90 },
        { store::EngineMode::Local, "whisper-base", 25, 30 },
        { store::EngineMode::Local, "custom-large-v3", 25, 30 },
        { store::EngineMode::Local, "parakeet-tdt-0.6b-v2-int8", 30, 45 },
        { store::EngineMode::Local, std::nullopt, 30, 45 },
    };
    for (const auto& c : cases) {
        settings.engine_mode = c.engine;
        settings.selected_model_id = c.model;
        auto lengths = chunk_lengths(settings);
        EXPECT_EQ(lengths.min_secs, c.min_secs);
        EXPECT_EQ(lengths.max_secs, c.max_secs);
    }
}

TEST_F(ChunksTest, EachChunkIsTrimmedToItsSpeechAndSkippedWithoutAny)
{
    LogCapture log;
    auto chunks = worker();
    // Two seconds of zeros: the chunk gets an entry and counts in the position, but makes no
    // request. That is why the next chunk's answer is "part 1" and not "part 2".
    process_chunk(chunks, std::vector<float>(2 * kSecond, 0.0f));

    // Silence, speech, silence, on frame boundaries: 4000 samples are kept before the
    // speech and 5600 after.
    std::vector<float> chunk(16384, 0.0f);
    append_tone(chunk, 16384.0 / kSecond);
    chunk.resize(chunk.size() + 32768, 0.0f);
    process_chunk(chunks, chunk);

    // Entries stay one per chunk, with or without speech, which keeps their index equal to the
    // chunk's number less one.
    ASSERT_EQ(chunks.entries.size(), 2u);
    EXPECT_TRUE(std::holds_alternative<ChunkNoSpeech>(chunks.entries[0]));
    ASSERT_TRUE(std::holds_alternative<ChunkText>(chunks.entries[1]));
    EXPECT_EQ(std::get<ChunkText>(chunks.entries[1]).text, "part 1");
    // The position counts whole chunks, before trimming: 32000 + 65536 samples. Counting the
    // trimmed 25984 instead would shift the start times reported for later chunks.
    EXPECT_EQ(chunks.samples_seen, 2 * kSecond + 65536);
    auto calls = test.speech->calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].samples.size(), 4000 + 16384 + 5600);
    // Set by the first chunk that gave text, here the second one; the silent chunk before it
    // leaves no model.
    ASSERT_TRUE(chunks.first);
    EXPECT_EQ(chunks.first->model_id, "whisper-base");

    auto lines = messages(log, "tobrin_lib::chunks");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "chunk 1: 2.0 s at 0.0 s, no speech");
    // 65536 samples are 4.096 s, shown as 4.1 and measured before the trim. The 6 characters are
    // "part 1"; the time taken varies, so only the start of the line is compared.
    EXPECT_TRUE(lines[1].starts_with("chunk 2: 4.1 s at 2.0 s, 6 chars in ")) << lines[1];
}

TEST_F(ChunksTest, TheTextSoFarIsTheNextChunksContext)
{
    test.speech->respond_with([](const TranscribeCall& call) {
        // The context travels as one extra vocabulary entry after the custom words. One entry
        // therefore means the first chunk and two mean the second, which lets the answer depend on
        // the request and not on a counter.
        bool first = call.options.vocabulary.size() == 1;
        return engine::Transcript { first ? "First sentence. And then we" : "then we left", "en", 1 };
    });
    settings.custom_words = { "Tobrin" };
    auto chunks = worker();
    std::vector<float> speech;
    append_tone(speech, 1.0);
    process_chunk(chunks, speech);
    process_chunk(chunks, speech);
    auto calls = test.speech->calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].options.vocabulary, std::vector<std::string> { "Tobrin" });
    // Only the unfinished sentence is passed on: "First sentence." is complete and left out, and
    // "And then we" remains.
    EXPECT_EQ(calls[1].options.vocabulary, (std::vector<std::string> { "Tobrin", "And then we" }));
    auto merged = merge_chunk_results(std::move(chunks));
    ASSERT_TRUE(merged);
    // The second answer repeats "then we" from the end of the first. The join keeps these words
    // once, so "And then we" and "then we left" become "And then we left".
    EXPECT_EQ(merged->text, "First sentence. And then we left");
}

TEST_F(ChunksTest, AFailedChunkIsRetriedAtOnceAndAgainAtTheMerge)
{
    // The first chunk fails twice, then works on the final retry.
    std::atomic<int> calls { 0 };
    test.speech->respond_with([&](const TranscribeCall&) -> FakeSpeechAnswer {
        int n = ++calls;
        // Calls 1 and 2 are the first chunk and its immediate retry, call 3 is the second chunk,
        // and call 4 is the first chunk again at the merge.
        if (n <= 2)
            return std::unexpected(SpeechError(SpeechErrorKind::Failed, "engine hiccup"));
        return engine::Transcript { n == 3 ? "second" : "first", "en", 1 };
    });
    LogCapture log;
    auto chunks = worker();
    std::vector<float> speech;
    append_tone(speech, 1.0);
    process_chunk(chunks, speech);
    process_chunk(chunks, speech);
    ASSERT_TRUE(std::holds_alternative<ChunkFailed>(chunks.entries[0]));
    // The failure is still there after the second chunk succeeded: a success does not clear it.
    // The merge may need it if no chunk gives text in the end.
    EXPECT_EQ(chunks.last_failure, Notice::error("unknown", "engine hiccup"));

    // The merge takes the worker over, so its entries and last failure are checked before this
    // line.
    auto merged = merge_chunk_results(std::move(chunks));
    ASSERT_TRUE(merged);
    // The recovered text goes to its own place. Although "first" was heard last, it comes before
    // "second".
    EXPECT_EQ(merged->text, "first second");
    EXPECT_EQ(merged->lost_chunks, 0u);
    EXPECT_EQ(calls.load(), 4);
    auto lines = messages(log, "tobrin_lib::chunks");
    EXPECT_EQ(lines[0], "chunk failed (unknown: engine hiccup), retrying");
    EXPECT_EQ(lines[1], "chunk 1: 1.0 s at 0.0 s failed: unknown engine hiccup");
    EXPECT_EQ(lines.back(), "chunk 1 recovered on the final retry");
    EXPECT_TRUE(chunk_notices(*test.events).empty());
}

TEST_F(ChunksTest, WhenEveryChunkFailsTheLastFailureIsTheResult)
{
    std::atomic<int> calls { 0 };
    test.speech->respond_with([&](const TranscribeCall&) -> FakeSpeechAnswer {
        // Numbering the failures shows which one is returned. Calls 1 to 4 fall in the recording
        // and 5 to 8 in the merge, so the result carries number 8.
        return std::unexpected(SpeechError(SpeechErrorKind::Failed, "failure " + std::to_string(++calls)));
    });
    auto chunks = worker();
    std::vector<float> speech;
    append_tone(speech, 1.0);
    process_chunk(chunks, speech);
    process_chunk(chunks, speech);
    // Two attempts each while recording, two more each at the merge.
    EXPECT_EQ(merge_chunk_results(std::move(chunks)), std::unexpected(Notice::error("unknown", "failure 8")));
    EXPECT_TRUE(chunk_notices(*test.events).empty());
}

TEST_F(ChunksTest, NoSpeechAnywhereIsAnEmptyText)
{
    settings.engine_mode = store::EngineMode::Gemini;
    auto chunks = worker();
    process_chunk(chunks, std::vector<float>(kSecond, 0.0f));
    // A constant 0.001 is not zero, yet stays under the detector's level, so it too is handled as
    // silence.
    process_chunk(chunks, std::vector<float>(kSecond, 0.001f));
    // Silence is a success with an empty text, not an error. With no answer to name a model or
    // language, those stay empty, and the engine comes from the settings.
    EXPECT_EQ(merge_chunk_results(std::move(chunks)),
              (ClipTranscript { "", "", std::nullopt, 0, store::EngineMode::Gemini }));
    EXPECT_TRUE(test.speech->calls().empty());
}

TEST_F(ChunksTest, ALongClipIsCutAtPausesAndJoined)
{
    test.speech->respond_with([this](const TranscribeCall&) {
        int n = ++m_answers;
        // The recognizer hears the boundary's words twice.
        return engine::Transcript { n == 1   ? "we went to the"
                                    : n == 2 ? "to the market and"
                                             : "bought bread",
                                    "en", 1 };
    });
    auto clip = dictation(70.0);
    LogCapture log;
    // The path names a file that is never written. The local engine works from the samples, so the
    // call succeeds without it.
    auto result = transcribe_in_chunks(test.core, settings, clip, test.folder.path() / "unused.wav");
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, (ClipTranscript { "we went to the market and bought bread", "whisper-base", "en", 0,
                                         store::EngineMode::Local }));
    auto lines = messages(log, "tobrin_lib::chunks");
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "transcribing 70.0 s in 3 chunks");
    EXPECT_TRUE(lines.back().starts_with("chunked transcription took "));
    // 30 s is the upper limit for a Whisper model, or 480000 samples. Trimming can only make a
    // request shorter.
    for (const auto& call : test.speech->calls())
        EXPECT_LE(call.samples.size(), 30 * kSecond);
}

// Eight seconds are below the 30 s limit, so the clip takes the path without chunks. All 128000
// samples reach the engine, including the 6 s of silence that process_chunk would have trimmed.
TEST_F(ChunksTest, AClipOfOneChunkGoesWholeWithoutTrim)
{
    std::vector<float> clip;
    append_silence(clip, 3.0);
    append_tone(clip, 2.0);
    append_silence(clip, 3.0);
    auto result = transcribe_in_chunks(test.core, settings, clip, test.folder.path() / "unused.wav");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->text, "part 1");
    auto calls = test.speech->calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].samples.size(), clip.size());
}

TEST_F(ChunksTest, TheWorkerShowsTheTextSoFarAfterEachChunk)
{
    ChunkChannel channel;
    std::vector<float> speech;
    append_tone(speech, 1.0);
    channel.send(speech);
    channel.send(std::vector<float>(kSecond, 0.0f));
    channel.send(speech);
    // Everything is queued and the channel closed before the worker runs, since run_chunk_worker
    // occupies this same thread and nobody else could end it.
    channel.close();
    auto generation = test.core->dictation_generation().raise();
    auto chunks = run_chunk_worker(settings, test.core, channel, generation);
    EXPECT_EQ(chunks.entries.size(), 3u);
    // The silent chunk in the middle shows the unchanged text again, which is why "part 1" appears
    // twice.
    EXPECT_EQ(live_texts(*test.events), (std::vector<std::string> { "part 1", "part 1", "part 1 part 2" }));
}

// A cancel while a chunk is being transcribed: that chunk completes, the ones queued
// after it are dropped without a request, and nothing more is shown.
TEST_F(ChunksTest, ACancelDropsTheQueuedChunks)
{
    std::mutex mutex;
    std::condition_variable released;
    bool go = false;
    base::Channel<int> entered;
    // Holds the worker inside a transcription until the test sets go. The lambda refers to locals
    // of the test, so they must outlive the worker; the wait for the use count further down
    // ensures that.
    test.speech->respond_with([&](const TranscribeCall&) {
        entered.send(1);
        std::unique_lock lock(mutex);
        released.wait(lock, [&] { return go; });
        return engine::Transcript { "heard", "en", 1 };
    });
    auto generation = test.core->dictation_generation().raise();
    auto live = LiveChunks::start(settings, test.core, generation, std::chrono::steady_clock::now());
    ASSERT_TRUE(live);
    auto speech = dictation(70.0);
    live->feed(speech); // cuts the first chunks and hands them over
    ASSERT_GE(live->chunks_queued(), 2u);
    // Without this wait the cancel could come before the first chunk was taken up, and there would
    // be no call in progress to test.
    ASSERT_TRUE(entered.receive_for(10s));

    test.core->dictation_generation().raise(); // the cancel
    {
        std::lock_guard lock(mutex);
        go = true;
    }
    released.notify_all();
    // Destroying the session without finishing it is the cancelled path. The destructor does not
    // give the test a thread to join, hence the wait on the count of owners of the core.
    std::optional<LiveSession> session(std::move(*live));
    session.reset(); // the dictation thread drops the live session
    // The worker still ends by itself; its calls stay at the one chunk in progress.
    EXPECT_TRUE(eventually([&] { return test.core.use_count() == 1; }));
    EXPECT_EQ(test.speech->calls().size(), 1u);
    // The first chunk did return "heard", but after the generation had moved on, so its text is
    // not shown either.
    EXPECT_TRUE(live_texts(*test.events).empty());
}

TEST_F(ChunksTest, LiveChunksAreTranscribedWhileRecordingAndTheRestAtTheStop)
{
    auto generation = test.core->dictation_generation().raise();
    auto live = LiveChunks::start(settings, test.core, generation, std::chrono::steady_clock::now());
    ASSERT_TRUE(live);
    auto speech = dictation(70.0);
    LogCapture log;
    // One tick a second, as the dictation thread feeds it.
    std::size_t fed = 0;
    for (; fed + kSecond <= 60 * kSecond; fed += kSecond)
        live->feed(std::span(speech).subspan(fed, kSecond));
    // Cut at the pauses after 26 s and 53 s; the rest waits for the stop.
    EXPECT_EQ(live->chunks_queued(), 2u);
    // The tail is 16.7 s: 6.7 s already fed after the cut at 53.3 s, plus the 10 s passed here.
    // Together, 26.3 + 27.0 + 16.7 give the whole 70 s.
    auto result = finish_live_chunks(std::move(*live), std::span(speech).subspan(fed));
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, (ClipTranscript { "part 1 part 2 part 3", "whisper-base", "en", 0, store::EngineMode::Local }));

    auto lines = messages(log, "tobrin_lib::chunks");
    EXPECT_EQ(lines.front(), "live chunk 1 queued: 26.3 s");
    // Searched for and not indexed, because the worker logs its own lines from another thread in
    // between.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "live chunk 2 queued: 27.0 s"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "live chunks: 3 (tail 16.7 s)"), lines.end());
    EXPECT_EQ(live_texts(*test.events),
              (std::vector<std::string> { "part 1", "part 1 part 2", "part 1 part 2 part 3" }));
}

// The exception is no SpeechError, so the retries for failed chunks do not cover it, and it ends
// the worker. The finish must turn that into a notice instead of waiting or returning an empty
// text. Two seconds are too short for a cut, so the chunk is only handed over there.
TEST_F(ChunksTest, AWorkerThatDiesIsReportedNotLost)
{
    test.speech->respond_with([](const TranscribeCall&) -> FakeSpeechAnswer { throw std::runtime_error("boom"); });
    auto live = LiveChunks::start(settings, test.core, test.core->dictation_generation().current(),
                                  std::chrono::steady_clock::now());
    ASSERT_TRUE(live);
    std::vector<float> speech;
    append_tone(speech, 2.0);
    LogCapture log;
    EXPECT_EQ(finish_live_chunks(std::move(*live), speech),
              std::unexpected(Notice::error("unknown", "chunk thread panicked")));
}

// ------------------------------------------------------------ with Gemini

class GeminiChunksTest : public cloud::testing::LoopbackTest {
protected:
    void SetUp() override
    {
        LoopbackTest::SetUp();
        // The store is replaced for the whole process and not just this fixture, so TearDown has
        // to put it back. The key is written before any worker needs it.
        cloud::testing::use_credential_store(credentials);
        auto entry = cloud::api_key_entry(cloud::kGeminiKeyName);
        ASSERT_TRUE(credentials->write_secret({ entry->service, entry->user }, "key", "test"));
        settings.engine_mode = store::EngineMode::Gemini;
        settings.selected_model_id = "whisper-base";
        test.speech->respond_with([this](const TranscribeCall&) {
            return engine::Transcript { "local " + std::to_string(++m_local_calls), "de", 1 };
        });
    }
    void TearDown() override { cloud::testing::use_credential_store(nullptr); }

    // Builds the reply around one text: candidates and parts are arrays of one element. The extra
    // pair of braces at each of them makes the array; without it the JSON library would produce a
    // plain object.
    static std::string gemini_says(std::string_view text)
    {
        return nlohmann::json {
            { "candidates", { { { "content", { { "parts", { { { "text", text } } } } } } } } }
        }.dump();
    }

    // Counts what the requests left behind. A missing folder counts as empty, so the result is
    // zero whether files were removed or never made.
    std::size_t files_in_tmp() const
    {
        std::error_code ignored;
        auto folder = test.folder.path() / "tmp";
        if (!std::filesystem::exists(folder, ignored))
            return 0;
        return static_cast<std::size_t>(
            std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()));
    }

    std::shared_ptr<platform::FakeCredentialStore> credentials = std::make_shared<platform::FakeCredentialStore>();
    TestCore test;
    store::Settings settings = store::default_settings();
    std::atomic<int> m_local_calls { 0 };
};

// Chunk 2 uses up both failures, its request and the retry, and then goes to the local model.
// Chunk 3 goes there directly, so the server sees 1 + 2 requests.
TEST_F(GeminiChunksTest, TwoFailuresHandTheRestToTheLocalModel)
{
    test.speech->set_ready("whisper-base");
    server.answer_json(gemini_says("cloud words"));
    server.answer_json("{}", 500);
    server.answer_json("{}", 500);
    LogCapture log;
    auto chunks = new_chunk_worker(settings, test.core);
    std::vector<float> speech;
    append_tone(speech, 1.0);
    process_chunk(chunks, speech);
    process_chunk(chunks, speech);
    process_chunk(chunks, speech);
    EXPECT_TRUE(chunks.local_fallback);
    EXPECT_EQ(server.requests().size(), 3u);    // nothing more went to the cloud
    EXPECT_EQ(test.speech->calls().size(), 2u); // chunks 2 and 3 ran locally
    // The text so far survives the change of engine: the local model gets the cloud's words as
    // context.
    EXPECT_EQ(test.speech->calls()[0].options.vocabulary.back(), "cloud words");
    auto lines = messages(log, "tobrin_lib::chunks");
    EXPECT_TRUE(lines[1].starts_with("chunk failed (unknown: the service returned an error: HTTP 500")) << lines[1];
    EXPECT_TRUE(lines[2].starts_with("chunk failed again (unknown: the service returned an error: HTTP 500"))
        << lines[2];
    EXPECT_TRUE(lines[2].ends_with("), using the local model for the rest")) << lines[2];

    auto merged = merge_chunk_results(std::move(chunks));
    ASSERT_TRUE(merged);
    // The first successful chunk decides the engine and the model.
    EXPECT_EQ(*merged, (ClipTranscript { "cloud words local 1 local 2", "gemini-flash-latest", std::nullopt, 0,
                                         store::EngineMode::Gemini }));
}

TEST_F(GeminiChunksTest, ALostChunkIsMarkedAndReported)
{
    // Without a local model there is no fall-back: the third chunk is cut off on both
    // attempts while recording and on both attempts of the final retry.
    for (const char* text : { "one", "two" })
        server.answer_json(gemini_says(text));
    server.answer(ScriptedAnswer::cut(gemini_says("never complete")));
    server.answer(ScriptedAnswer::cut(gemini_says("never complete")));
    server.answer_json(gemini_says("four"));
    server.answer(ScriptedAnswer::cut(gemini_says("never complete")));
    server.answer(ScriptedAnswer::cut(gemini_says("never complete")));
    auto chunks = new_chunk_worker(settings, test.core);
    // Four chunks; the third starts at 65.4 s.
    std::vector<float> first;
    append_tone(first, 30.0);
    std::vector<float> second;
    append_tone(second, 35.4);
    std::vector<float> short_one;
    append_tone(short_one, 1.0);
    process_chunk(chunks, first);
    process_chunk(chunks, second);
    process_chunk(chunks, short_one);
    process_chunk(chunks, short_one);
    // Empties the sink, so the check for notices below covers the merge alone.
    test.events->take_all();

    auto merged = merge_chunk_results(std::move(chunks));
    ASSERT_TRUE(merged);
    // The mark stands where the third text would be, so the reader sees where words are missing.
    EXPECT_EQ(merged->text, "one two [\u2026] four");
    EXPECT_EQ(merged->lost_chunks, 1u);
    // The warning goes back with the text; emitting it is the caller's business.
    EXPECT_TRUE(chunk_notices(*test.events).empty());
    ASSERT_TRUE(merged->lost_chunks_notice);
    EXPECT_EQ(merged->lost_chunks_notice->kind, NoticeKind::Warning);
    EXPECT_EQ(merged->lost_chunks_notice->code, "chunk_failed");
    // The time is the start of the lost chunk: 30 + 35.4 = 65.4 s, rounded down to 1:05.
    EXPECT_EQ(merged->lost_chunks_notice->detail,
              "1 of 4 parts could not be transcribed, at 1:05 (cloud_offline). The audio is kept; "
              "retry the entry in History.");
    EXPECT_EQ(server.requests().size(), 7u);
    EXPECT_EQ(files_in_tmp(), 0u);
}

TEST_F(GeminiChunksTest, ACancelDuringARequestLeavesNoFileAndSendsNothingMore)
{
    // The answer waits for the cancel, however slowly this machine gets there.
    server.answer(ScriptedAnswer::held(gemini_says("too late")));
    auto generation = test.core->dictation_generation().raise();
    auto live = LiveChunks::start(settings, test.core, generation, std::chrono::steady_clock::now());
    ASSERT_TRUE(live);
    // With chunks of 60 to 90 s, the cuts fall in the pauses that begin at 62 s and 125 s. That
    // makes two queued chunks and a rest that is not handed over.
    live->feed(dictation(150.0));
    ASSERT_EQ(live->chunks_queued(), 2u);
    // The request must have reached the server before the cancel; otherwise the test would cover a
    // chunk that never started.
    ASSERT_TRUE(eventually([&] { return server.requests().size() == 1; }));

    test.core->dictation_generation().raise(); // the cancel
    server.release_held();
    std::optional<LiveSession> session(std::move(*live));
    session.reset();
    // The files are counted only after the worker has ended, as it may still hold its temporary
    // file until then.
    ASSERT_TRUE(eventually([&] { return test.core.use_count() == 1; })) << "the chunk worker did not end";
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(files_in_tmp(), 0u);
    EXPECT_TRUE(live_texts(*test.events).empty());
}

// 70 s make three chunks with a Whisper model but fit into the 90 s allowed for Gemini. The file
// holds text unrelated to the samples of the clip, so the search in the request body tells which
// of the two was sent.
TEST_F(GeminiChunksTest, AClipThatFitsOneChunkIsSentFromItsFile)
{
    server.answer_json(gemini_says("all of it"));
    auto clip = dictation(70.0);
    auto wav = test.folder.path() / "recording.wav";
    tobrin::testing::write_text(wav, "RIFF the recording as written");
    auto result = transcribe_in_chunks(test.core, settings, clip, wav);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->text, "all of it");
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_NE(server.requests()[0].body.find("UklGRiB0aGUgcmVjb3JkaW5nIGFzIHdyaXR0ZW4="), std::string::npos);
}

} // namespace
} // namespace tobrin::app
