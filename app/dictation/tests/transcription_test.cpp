// The transcription thread on the test's own thread: what is stored, delivered and
// told, the three ways a dictation ends, and that no recording file outlives a
// dictation that stored no entry.

#include "app/dictation/transcription.h"

#include "app/dictation/tests/dictation_fixture.h"
#include "app/speech/speech_service.h"

#include "platform/fake/fake_credential_store.h"
#include "tobrin-audio/audio_file.h"
#include "tobrin-base/testing/log_capture.h"
#include "tobrin-cloud/api_keys.h"
#include "tobrin-cloud/testing/credentials.h"
#include "tobrin-cloud/testing/loopback.h"
#include "tobrin-cloud/tests/scripted_server.h"
#include "tobrin-store/history_store_state.h"
#include "tobrin-store/sqlite_database.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tobrin::app {
namespace {

using namespace std::chrono_literals;
using tobrin::testing::DictationFixture;
using tobrin::testing::kModel;
using tobrin::testing::LogCapture;
using tobrin::testing::tone;
using tobrin::testing::TranscribeCall;
using TranscriptionState = RecordingState;

// Passing an error code makes a missing folder count as empty instead of throwing, which matters
// for checks made before anything was recorded. The order of the result is unspecified.
std::vector<std::filesystem::path> transcription_files_in(const std::filesystem::path& folder)
{
    std::vector<std::filesystem::path> files;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ignored))
        files.push_back(entry.path());
    return files;
}

// Builds the job that a stopped dictation hands over and gives the tests views of what comes out:
// history entries, files on disk, pasted texts and commands. Most tests call run_transcription
// directly, so everything has happened by the time it returns.
class TranscriptionTest : public DictationFixture {
public:
    // The job the dictation thread would hand over at the stop of `clip`.
    TranscriptionJob job(audio::AudioClip clip)
    {
        // Puts the state where a stop leaves it, then empties the event and shell records, so that
        // a test sees only what the transcription itself causes.
        set_recording_status(*test.core, TranscriptionState::Transcribing);
        (void)test.events->take_all();
        (void)test.shell->take_all();
        // The settings and the generation are taken now. Changes to the settings must therefore
        // come before this call, and a raise of the generation after it makes the job count as
        // cancelled.
        return TranscriptionJob {
            .settings = test.core->snapshot_settings(),
            .clip = std::move(clip),
            .live = std::nullopt,
            .tail = {},
            .stopped_at = *now,
            .generation = generation(),
            .core = test.core,
            .context = context,
        };
    }
    TranscriptionJob job(double seconds) { return job(audio::make_audio_clip(tone(seconds))); }

    std::vector<store::HistoryEntry> entries()
    {
        auto page = test.core->history().list_entries({});
        EXPECT_TRUE(page.has_value());
        // The newest entry comes first; tests that store several rely on front() being the latest.
        return page ? page->entries : std::vector<store::HistoryEntry> {};
    }

    std::filesystem::path recordings() const { return test.folder.path() / "recordings"; }
    std::filesystem::path tmp() const { return test.folder.path() / "tmp"; }

    // Starts again from the fixture's settings, so earlier changes to other settings are lost.
    // Call it before job(), which takes a snapshot.
    void retain(store::AudioRetention retention)
    {
        auto settings = fixture_settings();
        settings.audio_retention = retention;
        use_settings(settings);
    }

    // The texts put on the clipboard for a paste, in order.
    std::shared_ptr<std::vector<std::string>> watch_the_clipboard()
    {
        auto texts = std::make_shared<std::vector<std::string>>();
        // Replaces any handler set before. The lambda shares ownership of the list, so it stays
        // valid for as long as the clipboard keeps the handler. The first four characters, the
        // word set and a space, are cut off to leave the text.
        test.clipboard->on_call = [texts](const std::string& call) {
            if (call.starts_with("set "))
                texts->push_back(call.substr(4));
        };
        return texts;
    }

    // The commands the transcription sends back to the dictation thread.
    std::shared_ptr<DictationChannel> listen_for_commands()
    {
        auto channel = std::make_shared<DictationChannel>();
        test.core->set_dictation_sender(channel);
        return channel;
    }
};

// A stop that came while the voice-activity model still loaded hands over the clip
// untrimmed: the silence around the speech is cut here, before the clip is stored or
// transcribed; a clip the stop trimmed already is not cut again.
TEST_F(TranscriptionTest, TrimsTheClipThatTheStopLeftUntrimmed)
{
    // Two seconds of silence, one of tone and two of silence make 5 s, or 80000 samples at 16000
    // per second.
    std::vector<float> samples(2 * 16000, 0.0f);
    auto speech = tone(1.0);
    samples.insert(samples.end(), speech.begin(), speech.end());
    samples.resize(samples.size() + 2 * 16000, 0.0f);
    for (auto trim_left : { audio::TrimLeft::Yes, audio::TrimLeft::No }) {
        SCOPED_TRACE(trim_left == audio::TrimLeft::Yes ? "trim left" : "trimmed at the stop");
        auto handed = job(audio::make_audio_clip(samples));
        // The same samples go in both times, so this flag alone decides whether the silence is
        // cut.
        handed.clip_trim_left = trim_left;
        run_transcription(std::move(handed));
        auto stored = entries();
        ASSERT_FALSE(stored.empty());
        ASSERT_TRUE(stored.front().audio_path.has_value());
        auto written = audio::load_audio_file(*stored.front().audio_path, 1min);
        ASSERT_TRUE(written.has_value());
        if (trim_left == audio::TrimLeft::Yes) {
            // The second of speech with the short margins kept around it.
            EXPECT_GT(stored.front().duration_ms, 1000u);
            EXPECT_LT(stored.front().duration_ms, 2000u);
            // Checks the file itself, since an entry could state the trimmed length while the
            // whole clip was written.
            EXPECT_LT(written->samples.size(), 2u * 16000u);
        } else {
            // All five seconds are still there, silence included, in the entry as well as in the
            // file.
            EXPECT_EQ(stored.front().duration_ms, 5000u);
            EXPECT_EQ(written->samples.size(), samples.size());
        }
    }
}

TEST_F(TranscriptionTest, AStoredDictationIsDeliveredToldAndEndsIdle)
{
    // Both listeners have to be in place before the run, which delivers its text and sends its
    // command before it returns.
    auto commands = listen_for_commands();
    auto pasted = watch_the_clipboard();
    LogCapture log;
    run_transcription(job(1.0));

    auto stored = entries();
    ASSERT_EQ(stored.size(), 1u);
    const auto& entry = stored.front();
    EXPECT_EQ(entry.text, "hello there");
    EXPECT_EQ(entry.language, std::optional<std::string>("en"));
    EXPECT_EQ(entry.model_id, std::optional<std::string>(kModel));
    EXPECT_EQ(entry.engine, store::EngineMode::Local);
    EXPECT_EQ(entry.duration_ms, 1000u);
    EXPECT_EQ(entry.source, store::EntrySource::Dictation);
    ASSERT_TRUE(entry.audio_path.has_value());
    // The recordings folder holds exactly the file that the entry names, so no second copy was
    // left beside it.
    EXPECT_EQ(transcription_files_in(recordings()), std::vector<std::filesystem::path> { *entry.audio_path });
    auto written = audio::load_audio_file(*entry.audio_path, 1min);
    ASSERT_TRUE(written.has_value());
    // One second at 16000 samples per second: nothing was trimmed or resampled on the way to the
    // file.
    EXPECT_EQ(written->samples.size(), 16000u);

    // In this order: the delivery's notice, the entry for the page, the history, idle.
    std::vector<std::string> names;
    std::optional<nlohmann::json> done;
    // Taking the events empties the record, so the names and the payload have to be collected in
    // one pass.
    for (const auto& event : test.events->take_all()) {
        names.push_back(event.event);
        if (event.event == "transcription-done")
            done = nlohmann::json::parse(event.payload);
    }
    EXPECT_EQ(names, (std::vector<std::string> { "notice", "transcription-done", "history-changed",
                                                 "recording-state" })) // no live text without live work
        << fmt::format("{}", fmt::join(names, ", "));
    ASSERT_TRUE(done);
    EXPECT_EQ(done->at("id"), entry.id);
    EXPECT_EQ(done->at("text"), "hello there");
    EXPECT_EQ(done->at("hasAudio"), true);
    // The pasted text ends in a space that the stored text does not have, so that a following
    // dictation does not run into it.
    EXPECT_EQ(*pasted, std::vector<std::string> { "hello there " });
    EXPECT_EQ(state(), TranscriptionState::Idle);
    EXPECT_EQ(test.shell->take_all(), (std::vector<std::string> { "refresh_tray", "schedule_overlay_hide 1500" }));
    // The delay is 0 ms because the job's stop time was read from the fixture's clock and the test
    // does not move that clock.
    EXPECT_TRUE(log.contains("dictation done: 1.0 s of audio, text 0 ms after stop (chunked: false)"));
    // The dictation thread is woken once the result is dealt with.
    EXPECT_EQ(commands->try_receive(), std::optional<DictationCommand>(WakeDictation {}));
}

TEST_F(TranscriptionTest, TooShortOrSilentClipsAreRejectedBeforeAnyFileIsWritten)
{
    struct Case {
        const char* name;
        audio::AudioClip clip;
        std::optional<std::string> failure; // the notice's code, or none when transcribed
        std::optional<std::string> detail;
    };
    // The first two rows sit on either side of the length limit: 0.29 s is refused and 0.3 s is
    // accepted. The third is a full second long, so its low level is the only ground for refusing
    // it.
    const Case cases[] = {
        { "0.29 s", audio::make_audio_clip(tone(0.29)), "too_short", std::nullopt },
        { "0.3 s", audio::make_audio_clip(tone(0.3)), std::nullopt, std::nullopt },
        { "silence", audio::make_audio_clip(std::vector<float>(16000, 0.001f)), "silent",
          std::string(kSilenceMessage) },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The fake service keeps its calls from row to row, so each row compares with the count it
        // started from.
        auto calls_before = test.speech->calls().size();
        run_transcription(job(c.clip));
        auto notices = events_named("notice");
        ASSERT_FALSE(notices.empty());
        // The last notice is the one that counts, as it tells how this row's dictation ended.
        auto notice = nlohmann::json::parse(notices.back());
        if (!c.failure) {
            EXPECT_EQ(notice.at("code"), "inserted");
            EXPECT_EQ(test.speech->calls().size(), calls_before + 1);
            continue;
        }
        EXPECT_EQ(notice.at("kind"), "warning");
        EXPECT_EQ(notice.at("code"), *c.failure);
        EXPECT_EQ(notice.contains("detail") ? std::optional(notice.at("detail").get<std::string>()) : std::nullopt,
                  c.detail);
        EXPECT_EQ(test.core->recording_status().error, c.failure);
        // A refused clip must not reach the engine at all, however the notice reads.
        EXPECT_EQ(test.speech->calls().size(), calls_before) << "transcribed anyway";
    }
    EXPECT_EQ(transcription_files_in(recordings()).size(), 1u) << "only the 0.3 s clip keeps its recording";
    // The accepted clip passed through too, so this also shows that its temporary file did not
    // stay.
    EXPECT_TRUE(transcription_files_in(tmp()).empty());
}

// Every way a dictation can end once its WAV file is written, with the recordings kept
// and not kept: only a stored entry leaves a file, and only one the entry names.
TEST_F(TranscriptionTest, NoRecordingOutlivesADictationThatStoredNoEntry)
{
    // Stands for the point at which a dictation ends. The answer below fails, cancels or returns
    // blank text according to it, and StoreFailed is arranged in the database instead.
    enum class End { Stored, TranscriptionFailed, EmptyText, Discarded, StoreFailed };
    struct Case {
        const char* name;
        End end;
        std::string code; // the notice reported, empty when none
    };
    const Case cases[] = {
        { "stored", End::Stored, "" },
        { "the transcription failed", End::TranscriptionFailed, "unknown" },
        { "the final text is empty", End::EmptyText, "silent" },
        { "cancelled meanwhile", End::Discarded, "" },
        { "the history refused it", End::StoreFailed, "unknown" },
    };
    // Two retentions times five endings make ten dictations on one store. Entries and files pile
    // up across them, so the checks compare before with after and never expect an empty folder of
    // recordings.
    for (auto retention : { store::AudioRetention::forever(), store::AudioRetention::never() }) {
        bool kept = retention.kind() != store::AudioRetention::Kind::Never;
        retain(retention);
        for (const auto& c : cases) {
            SCOPED_TRACE(fmt::format("{}, recordings {}", c.name, kept ? "kept" : "not kept"));
            // Taken before the answer can raise the generation, so that the cancel makes this job
            // the outdated one.
            auto next = job(1.0);
            test.speech->respond_with([&](const TranscribeCall&) -> tobrin::testing::FakeSpeechService::Answer {
                if (c.end == End::TranscriptionFailed)
                    return std::unexpected(SpeechError(SpeechErrorKind::Failed, "the engine broke"));
                if (c.end == End::Discarded)
                    test.core->dictation_generation().raise(); // a cancel while transcribing
                // Two spaces, not an empty string: text that is blank once trimmed has to end as
                // silent too.
                return engine::Transcript { c.end == End::EmptyText ? "  " : "hello there", "en", 5 };
            });
            // The trigger aborts each insert into entries, so the failure comes after the audio
            // was written and transcribed, which is when a file could be left behind.
            if (c.end == End::StoreFailed)
                with_database(test.core->history(), [](store::Database& db) {
                    ASSERT_TRUE(db.execute_batch("CREATE TRIGGER no_insert BEFORE INSERT ON entries BEGIN "
                                                 "SELECT RAISE(ABORT, 'the disk is full'); END")
                                    .has_value());
                });
            auto before = entries();
            LogCapture log;
            run_transcription(std::move(next));
            // Dropped after each run, since the trigger would otherwise refuse the entries of the
            // following round.
            with_database(test.core->history(),
                          [](store::Database& db) { (void)db.execute_batch("DROP TRIGGER IF EXISTS no_insert"); });

            auto after = entries();
            auto codes = notice_codes();
            // The notice of a normal delivery is not an error; without it a stored dictation and a
            // cancelled one both leave an empty list.
            std::erase(codes, "inserted");
            EXPECT_EQ(codes, c.code.empty() ? std::vector<std::string> {} : std::vector<std::string> { c.code });
            EXPECT_EQ(log.contains("dictation discarded"), c.end == End::Discarded);
            EXPECT_TRUE(transcription_files_in(tmp()).empty());
            // Gathers the files named by all entries so far, since the folder still holds the
            // recordings of earlier rounds.
            std::vector<std::filesystem::path> named;
            for (const auto& entry : after)
                if (entry.audio_path)
                    named.push_back(*entry.audio_path);
            auto on_disk = transcription_files_in(recordings());
            // The folder listing has no fixed order, so both lists are sorted before they are
            // compared.
            std::sort(on_disk.begin(), on_disk.end());
            std::sort(named.begin(), named.end());
            EXPECT_EQ(on_disk, named) << "a recording that no entry names";
            EXPECT_EQ(after.size(), before.size() + (c.end == End::Stored ? 1 : 0));
            if (c.end == End::Stored) {
                // With recordings not kept the entry is still stored, but it must not point at a
                // file that is gone.
                EXPECT_EQ(after.front().audio_path.has_value(), kept);
            }
        }
    }
}

TEST_F(TranscriptionTest, ARecordingWithALostChunkIsKeptSoThatItCanBeRetried)
{
    // Under this setting a complete dictation leaves no recording, so the file found below can be
    // explained only by the lost chunk.
    retain(store::AudioRetention::never());
    // Two chunks of 30 s and 10 s: the second fails every time it is tried.
    std::atomic<int> calls { 0 };
    test.speech->respond_with([&](const TranscribeCall&) -> tobrin::testing::FakeSpeechService::Answer {
        // fetch_add returns the count before the increment: the first call gets 0 and succeeds,
        // and later ones, retries among them, get 1 or more and fail.
        if (calls.fetch_add(1) > 0)
            return std::unexpected(SpeechError(SpeechErrorKind::Failed, "busy"));
        return engine::Transcript { "first part", "en", 5 };
    });
    run_transcription(job(40.0));
    auto stored = entries();
    ASSERT_EQ(stored.size(), 1u);
    ASSERT_TRUE(stored.front().audio_path.has_value());
    // The file was moved out of the temporary folder, where the sweep at the next start would
    // remove it.
    EXPECT_EQ(stored.front().audio_path->parent_path(), recordings());
    EXPECT_EQ(transcription_files_in(recordings()), std::vector<std::filesystem::path> { *stored.front().audio_path });
    EXPECT_TRUE(transcription_files_in(tmp()).empty());
    auto codes = notice_codes();
    // Searches instead of comparing the whole list, because notices about the delivery may stand
    // beside this one.
    EXPECT_NE(std::find(codes.begin(), codes.end(), "chunk_failed"), codes.end());
}

TEST_F(TranscriptionTest, ACancelAfterTheEntryWasStoredStillDeliversButLeavesTheStateAlone)
{
    // Built before the handler is set, so the generation it carries is the one the handler then
    // raises.
    auto next = job(1.0);
    // The cancel arrives while the text is being pasted.
    auto pasted = std::make_shared<std::vector<std::string>>();
    test.clipboard->on_call = [&, pasted](const std::string& call) {
        if (!call.starts_with("set "))
            return;
        // Raised at the first text only, before that text is recorded; by then the entry is
        // already in the history.
        if (pasted->empty())
            test.core->dictation_generation().raise();
        pasted->push_back(call.substr(4));
    };
    // Has to follow job(), which sets the state to Transcribing.
    set_recording_status(*test.core, TranscriptionState::Listening); // what a newer dictation shows
    LogCapture log;
    run_transcription(std::move(next));
    EXPECT_EQ(entries().size(), 1u);
    EXPECT_EQ(*pasted, std::vector<std::string> { "hello there " });
    auto events = events_named("transcription-done");
    EXPECT_EQ(events.size(), 1u);
    // The same message as for a dictation that stored nothing; here it covers just the final
    // state, while the entry, the paste and the event above still took place.
    EXPECT_TRUE(log.contains("dictation discarded"));
    EXPECT_EQ(state(), TranscriptionState::Listening);
}

TEST_F(TranscriptionTest, ALaterDictationWinsOverAnOlderOnesLateResult)
{
    // A: stopped, its transcription still to come. Cancel, then B starts recording.
    record_and_stop(1.0);
    // The transcription of A waits until threads->run is called, so the cancel and the new start
    // are certain to come before its result.
    send(CancelDictation {});
    send(StartDictation { 0 });
    ASSERT_EQ(state(), TranscriptionState::Listening);
    (void)sounds_played();
    LogCapture log;
    ASSERT_TRUE(threads->run("tobrin-transcribe")); // A's result arrives late
    EXPECT_TRUE(log.contains("dictation discarded"));
    // The result came after the cancel, so its text must not reach the history although the
    // transcription itself finished.
    EXPECT_TRUE(entries().empty());
    EXPECT_EQ(state(), TranscriptionState::Listening) << "the old dictation touched the new one's state";
    EXPECT_TRUE(sounds_played().empty()) << "no error sound for a discarded dictation";
    EXPECT_TRUE(transcription_files_in(recordings()).empty());

    // B finishes normally.
    speak(1.0);
    send(StopDictation {});
    // Runs the transcription of B, the second one started under this thread name.
    ASSERT_TRUE(threads->run("tobrin-transcribe"));
    // One entry in total, so A's text was not added late either.
    EXPECT_EQ(entries().size(), 1u);
    EXPECT_EQ(state(), TranscriptionState::Idle);
}

// Gemini on a loopback server: a refused request is the dictation's error, which
// returns to idle, and the next dictation goes through.
class GeminiDictationTest : public TranscriptionTest {
public:
    // Points the cloud services at the loopback server and puts a key into a fake credential
    // store, so the real request code runs without leaving the machine. Recordings are kept
    // forever, so a missing file in these tests is not the retention's doing.
    GeminiDictationTest()
    {
        cloud::testing::use_loopback_services({ server.url(), server.url() + "/v1", server.url() });
        cloud::testing::use_credential_store(credentials);
        auto entry = cloud::api_key_entry(cloud::kGeminiKeyName);
        EXPECT_TRUE(entry && credentials->write_secret({ entry->service, entry->user }, "AIza-key", "test"));
        auto settings = fixture_settings();
        settings.engine_mode = store::EngineMode::Gemini;
        settings.audio_retention = store::AudioRetention::forever();
        use_settings(settings);
    }
    ~GeminiDictationTest() override
    {
        // The body of a destructor runs before the members are destroyed, so the connections are
        // closed while the server still exists. The credential store is set for the whole process
        // and is taken back for the tests that follow.
        cloud::testing::close_idle_connections();
        cloud::testing::use_credential_store(nullptr);
    }

    cloud::testing::ScriptedServer server;
    std::shared_ptr<platform::FakeCredentialStore> credentials = std::make_shared<platform::FakeCredentialStore>();
};

TEST_F(GeminiDictationTest, ARefusedRequestIsAnErrorThatPassesAndTheNextDictationWorks)
{
    // Status 429 is what turns into the code cloud_quota expected below.
    server.answer(cloud::testing::ScriptedAnswer::json(R"({"error":{"message":"slow down"}})", 429));
    record_and_stop(1.0);
    ASSERT_TRUE(threads->run("tobrin-transcribe"));
    EXPECT_EQ(test.core->recording_status().error, std::optional<std::string>("cloud_quota"));
    EXPECT_EQ(notice_codes(), std::vector<std::string> { "cloud_quota" });
    // Recordings are kept under these settings, but the refused request stored no entry, so its
    // audio has to go as well.
    EXPECT_TRUE(transcription_files_in(recordings()).empty());
    // The error stays until the shell's timer fires. Moving the fake time forward by the delay
    // brings the state back to idle without waiting.
    test.shell->advance(kErrorResetDelay);
    EXPECT_EQ(state(), TranscriptionState::Idle);

    server.answer_json(R"({"candidates":[{"content":{"parts":[{"text":"Guten Tag"}]}}]})");
    record_and_stop(1.0);
    ASSERT_TRUE(threads->run("tobrin-transcribe"));
    auto stored = entries();
    // The refused dictation left nothing, so the only entry is the second one.
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored.front().text, "Guten Tag");
    EXPECT_EQ(stored.front().engine, store::EngineMode::Gemini);
    EXPECT_EQ(state(), TranscriptionState::Idle);
}

// A dictation cancelled while it is transcribed or before its transcription starts:
// neither its audio nor its text goes to a server, the clean-up's included.
TEST_F(GeminiDictationTest, ACancelledDictationSendsNothingToAnyServer)
{
    struct Row {
        const char* name;
        store::EngineMode engine;
        bool cancel_before_the_transcription; // else while the local model transcribes
    };
    // The local row makes no request for its speech, so the clean-up is what could reach the
    // server. In the Gemini row the audio itself would be sent first.
    const Row rows[] = {
        { "local, cancelled while transcribing", store::EngineMode::Local, false },
        { "Gemini, cancelled before the transcription", store::EngineMode::Gemini, true },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto settings = fixture_settings();
        settings.engine_mode = row.engine;
        // Clean-up goes through Gemini in both rows, so text that got past the cancel would show
        // as a request.
        settings.cleanup.enabled = true;
        settings.cleanup.provider = store::CleanupProvider::Gemini;
        use_settings(settings);
        test.speech->respond_with([this](const TranscribeCall&) -> tobrin::testing::FakeSpeechService::Answer {
            test.core->dictation_generation().raise(); // the user cancels meanwhile
            return engine::Transcript { "hello there", "en", 1 };
        });
        // The job must exist before the generation is raised; built afterwards it would carry the
        // new number and count as current.
        auto next = job(1.0);
        if (row.cancel_before_the_transcription)
            test.core->dictation_generation().raise();
        LogCapture log;
        run_transcription(std::move(next));
        EXPECT_TRUE(log.contains("dictation discarded"));
        EXPECT_TRUE(entries().empty());
        // The server is shared by the rows and its requests are not cleared, so this stays 0 only
        // if neither row has sent anything.
        EXPECT_EQ(server.requests().size(), 0u) << "sent to a server after the cancel";
    }
}

} // namespace
} // namespace tobrin::app
