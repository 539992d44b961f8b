// transcribe_file through the real handler: real audio files of every type the decoder
// reads, transcribed by whisper.cpp with the generated tiny model (random weights: the
// tests check the path and what is stored, never the words; decodes are bounded to a
// few tokens), and a stand-in engine where the test needs to see the chunks.

#include "command_fixture.h"

#include "app/dictation/temp_files.h"
#include "app/speech/tests/bounded_decode.h"
#include "tobrin-audio/audio_file.h"
#include "tobrin-engine/tests/engine_test_models.h"
#include "tobrin-store/history_store_state.h"

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <fstream>
#include <iterator>
#include <numbers>
#include <sys/resource.h>

using namespace tobrin;
using tobrin::testing::CommandFixture;
using tobrin::testing::SentEvent;
namespace fs = std::filesystem;

namespace {

using namespace std::chrono_literals;

// Both the id the model is installed under and the id the settings select. If the two differed,
// transcribe_file would answer "no_model" before any decoding.
constexpr std::string_view kTinyModel = "whisper-tiny-test";

// Reads in binary mode so the model's bytes arrive unchanged. A path that cannot be opened yields
// an empty string rather than a failure here, so a wrong path shows up only when the model is
// used.
std::string file_bytes(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    return { std::istreambuf_iterator<char>(in), {} };
}

fs::path fixture_file(std::string_view name)
{
    return fs::path(TOBRIN_AUDIO_FIXTURES) / name;
}

// Starts from the store's defaults and changes just what these tests depend on. std::nullopt means
// that no model is selected, the state behind the first "no_model" case below.
store::Settings local_settings(std::optional<std::string> model)
{
    auto settings = store::default_settings();
    settings.engine_mode = store::EngineMode::Local;
    settings.selected_model_id = std::move(model);
    settings.spoken_languages = { "en" };
    settings.use_gpu = false;
    return settings;
}

// The real speech back end on the CPU, its decodes bounded, with the tiny model
// installed under kTinyModel.
std::unique_ptr<CommandFixture> whisper_fixture(store::Settings settings)
{
    // The fixture hands this callback its models folder. The model is written there first, and the
    // back end is then built over the same folder, so both sides agree on where the files are.
    return std::make_unique<CommandFixture>(std::move(settings), [](const fs::path& models) {
        engine::testing::install_model(
            models, engine::testing::model_info(std::string(kTinyModel), engine::ModelFamily::Whisper, { "multi" }),
            { { "model.bin", file_bytes(TOBRIN_TINY_WHISPER_MULTILINGUAL) } });
        auto loaders = app::default_speech_loaders();
        // Reports no GPU whatever the machine has. With use_gpu off in the settings as well, the
        // run does not depend on the hardware.
        loaders.list_gpus = [] { return std::vector<engine::GpuDevice> {}; };
        auto local = std::make_shared<app::LocalSpeech>(models, std::vector<engine::ModelInfo> {}, loaders);
        // The bound ignores the samples and is 4 for every decode. Random weights give no reason
        // for a decode to end early, so an unbounded one could run long.
        return std::make_shared<tobrin::testing::BoundedDecode>(local, [](std::span<const float>) { return 4; });
    });
}

// What "tmp" holds: nothing once a transcription has ended, however it ended.
std::vector<fs::path> temporary_files(const CommandFixture& fixture)
{
    // With the error_code overload, a folder that does not exist gives an empty range instead of
    // an exception. A "tmp" that was never created therefore counts as holding nothing.
    std::vector<fs::path> files;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(fixture.test.folder.path() / app::kTempFolderName, ignored))
        files.push_back(entry.path());
    return files;
}

// Takes the total of an unfiltered listing, not the number of rows returned, so the page size has
// no influence on the count.
std::int64_t entry_count(CommandFixture& fixture)
{
    return fixture.test.core->history().list_entries({}).value().total;
}

// Counts in a list the caller has already taken from the recorder. It does not empty the recorder
// itself, so callers pass take_all() to have each count start afresh.
std::size_t history_changes(const std::vector<SentEvent>& events)
{
    return static_cast<std::size_t>(std::count_if(
        events.begin(), events.end(), [](const SentEvent& event) { return event.event == "history-changed"; }));
}

// `seconds` of a tone, with a second of silence every ten seconds (the pauses a long
// recording is cut at).
fs::path write_long_tone(const fs::path& file, int seconds)
{
    audio::AudioClip clip;
    clip.samples.resize(static_cast<std::size_t>(seconds) * 16000);
    // Integer division turns the sample index into its second, and the remainder picks the last
    // second of each ten. Sample 150000 lies in second 9 and is silent, sample 160000 lies in
    // second 10 and sounds again. A file of 120 seconds thus has twelve pauses.
    for (std::size_t i = 0; i < clip.samples.size(); ++i) {
        bool pause = (i / 16000) % 10 == 9;
        clip.samples[i] = pause ? 0.0f
                                : 0.3f * std::sin(2 * std::numbers::pi_v<float> * 220 * static_cast<float>(i) / 16000);
    }
    // The duration is a field of its own and has to agree with the sample count set above: 120
    // seconds go with 1,920,000 samples at 16 kHz.
    clip.duration_secs = static_cast<float>(seconds);
    // EXPECT rather than ASSERT, because a fatal assertion returns without a value and cannot
    // stand in a function that returns a path.
    EXPECT_TRUE(audio::write_wav(file, clip).has_value());
    return file;
}

TEST(FileTranscription, EveryDecodableTypeBecomesAFileEntryWithTheUsersFileAsAudio)
{
    auto fixture = whisper_fixture(local_settings(std::string(kTinyModel)));
    // Taken before the first call, so that the "Wake" sent by each transcription can be received
    // in the loop.
    auto dictation = fixture->record_dictation_commands();
    const fs::path files[] = {
        TOBRIN_JFK_WAV,          TOBRIN_JFK_MP3,          fixture_file("jfk.flac"),          fixture_file("jfk.ogg"),
        fixture_file("jfk.m4a"), fixture_file("jfk.aac"), fixture_file("jfk_stereo48k.wav"),
    };
    // One fixture serves all the files, so every new id must be greater than the last. An answer
    // that repeated an earlier entry would fail here.
    std::int64_t previous_id = 0;
    for (const auto& file : files) {
        SCOPED_TRACE(file.filename().string());
        auto answer = fixture->call("transcribe_file", { { "path", file.string() } });
        ASSERT_TRUE(answer.has_value()) << answer.error().message();
        // Told before the answer, and the dictation thread woken to re-read its deadlines.
        EXPECT_EQ(history_changes(fixture->test.events->take_all()), 1u);
        EXPECT_EQ(dictation->receive_for(10s), "Wake");

        auto entry = nlohmann::json::parse(*answer);
        EXPECT_GT(entry["id"].get<std::int64_t>(), previous_id);
        previous_id = entry["id"].get<std::int64_t>();
        EXPECT_NEAR(entry["durationMs"].get<double>(), 11000, 100); // the JFK sample, whatever its coding
        EXPECT_EQ(entry["engine"], "local");
        EXPECT_EQ(entry["model"], kTinyModel);
        // The user's file lies outside the recordings folder, the only one the player may
        // load: no play button that would get no path.
        EXPECT_EQ(entry["hasAudio"], false);
        EXPECT_EQ(entry["starred"], false);

        // The page's answer carries neither the source nor the audio path, so these are checked on
        // the stored row.
        auto stored = fixture->test.core->history().get_entry(previous_id).value();
        // Two layers: value() above deals with a failed read, and this check with a read that
        // worked but found no row.
        ASSERT_TRUE(stored.has_value());
        EXPECT_EQ(stored->source, store::EntrySource::File);
        EXPECT_EQ(stored->audio_path, file);
        EXPECT_EQ(stored->text, entry["text"]);
        EXPECT_TRUE(temporary_files(*fixture).empty());
        EXPECT_TRUE(fs::exists(file)); // the user's file is read, never moved
    }
    EXPECT_EQ(entry_count(*fixture), static_cast<std::int64_t>(std::size(files)));
}

// Every failure answers one text, stores nothing, tells the page nothing and leaves no
// temporary recording behind, a half-written one included.
TEST(FileTranscription, AFailureLeavesNoEntryAndNoTemporaryFile)
{
    auto fixture = whisper_fixture(local_settings(std::string(kTinyModel)));
    auto folder = fixture->test.folder.path();
    tobrin::testing::write_text(folder / "notes.txt", "these are not sounds");
    fs::create_directories(folder / "a folder.wav");

    // One failure to provoke. "before" sets up the obstacle and "after" takes it away again;
    // either may be empty. "refusal" judges the message, since not every case has a text that can
    // be known exactly.
    struct Case {
        std::string_view name;
        fs::path file;
        std::function<void()> before;
        std::function<void()> after;
        std::function<bool(const std::string&)> refusal;
    };
    // Gets the expected text by giving the same file to the decoder directly. That happens while
    // the table is being built, so the text file and the folder must already exist, and the load
    // must fail for error() to be valid. The text is copied into the returned check.
    auto decoder_text = [](const fs::path& file) {
        std::string text(audio::load_audio_file(file, audio::kMaxTranscribedFileLength).error().message());
        return [text](const std::string& answer) { return answer == text; };
    };
    auto equals = [](std::string text) { return [text](const std::string& answer) { return answer == text; }; };
    // Returns a step that selects the given model later, when the loop runs it. The model is
    // captured by value because the argument is gone by then. The old settings are copied out
    // before the change is moved into the save.
    auto select = [&](std::optional<std::string> model) {
        return [&fixture, model] {
            auto change = fixture->test.core->settings().begin_change();
            auto next = change.old_settings();
            next.selected_model_id = model;
            ASSERT_TRUE(
                store::save_and_apply_settings(std::move(change), next, fixture->test.core->history(), *fixture->hooks)
                    .has_value());
        };
    };
    rlimit limit {};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    // Only the soft limit is lowered, to 65536 bytes. The hard limit keeps its value, because an
    // ordinary process could not raise it again and the restoring step would fail.
    const rlimit small { 64 * 1024, limit.rlim_max };
    const Case cases[] = {
        { "not audio", folder / "notes.txt", {}, {}, decoder_text(folder / "notes.txt") },
        { "missing", folder / "gone.wav", {}, {}, decoder_text(folder / "gone.wav") },
        { "a folder", folder / "a folder.wav", {}, {}, decoder_text(folder / "a folder.wav") },
        { "no model selected", TOBRIN_JFK_WAV, select(std::nullopt), select(std::string(kTinyModel)),
          equals("no_model") },
        { "the model is not installed", TOBRIN_JFK_WAV, select("whisper-base"), select(std::string(kTinyModel)),
          equals("no_model") },
        // The temporary WAV stops growing at 64 KiB: the copy fails half written.
        { "the temporary copy cannot be written", TOBRIN_JFK_WAV,
          [&] {
              // By default SIGXFSZ ends the process when a write passes the limit. Once it is
              // ignored, the write fails with an error that the command can report.
              std::signal(SIGXFSZ, SIG_IGN);
              ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
          },
          [&] { ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0); },
          [](const std::string& answer) { return !answer.empty(); } },
        { "the history refuses the entry", TOBRIN_JFK_WAV,
          [&] {
              // The trigger aborts every insert into entries, so the transcription succeeds and
              // only the last step, storing it, fails. The text given to RAISE comes back behind
              // the "database error: " prefix.
              with_database(fixture->test.core->history(), [](store::Database& db) {
                  ASSERT_TRUE(db.execute_batch("CREATE TRIGGER no_insert BEFORE INSERT ON entries BEGIN "
                                               "SELECT RAISE(ABORT, 'inserting is switched off'); END")
                                  .has_value());
              });
          },
          [&] {
              // The trigger lives in the database until it is dropped, and would otherwise also
              // stop the successful transcription at the end.
              with_database(fixture->test.core->history(), [](store::Database& db) {
                  ASSERT_TRUE(db.execute_batch("DROP TRIGGER no_insert").has_value());
              });
          },
          equals("database error: inserting is switched off") },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.before)
            c.before();
        auto answer = fixture->call("transcribe_file", { { "path", c.file.string() } });
        // Undone before the answer is checked: a failed ASSERT below leaves the test at once, and
        // would leave the process with the small file limit for whatever runs next.
        if (c.after)
            c.after();
        ASSERT_FALSE(answer.has_value());
        EXPECT_TRUE(c.refusal(std::string(answer.error().message()))) << answer.error().message();
        EXPECT_TRUE(temporary_files(*fixture).empty());
        EXPECT_EQ(history_changes(fixture->test.events->take_all()), 0u);
        EXPECT_EQ(entry_count(*fixture), 0);
    }
    // The same file goes through once nothing stands in the way.
    EXPECT_TRUE(fixture->call("transcribe_file", { { "path", std::string(TOBRIN_JFK_WAV) } }).has_value());
    EXPECT_EQ(entry_count(*fixture), 1);
}

TEST(FileTranscription, ALongFileIsCutAtPausesIntoOneEntry)
{
    CommandFixture fixture(local_settings("whisper-base"), tobrin::testing::Speech::StandIn);
    // Numbers the answers from 1, so each chunk gets a text of its own that can be looked for in
    // the joined entry.
    std::atomic<int> answers { 0 };
    fixture.test.speech->respond_with([&](const tobrin::testing::TranscribeCall&) {
        return engine::Transcript { "part " + std::to_string(++answers), "en", 1 };
    });
    auto file = write_long_tone(fixture.test.folder.path() / "lecture.wav", 120);

    auto answer = fixture.call("transcribe_file", { { "path", file.string() } });
    ASSERT_TRUE(answer.has_value()) << answer.error().message();
    auto calls = fixture.test.speech->calls();
    // 120 seconds in chunks of at most 30 need at least four calls. Cutting at pauses may make
    // chunks shorter and so give more, hence a lower bound and no exact count.
    ASSERT_GE(calls.size(), 4u);
    for (const auto& call : calls) {
        EXPECT_EQ(call.model_id, "whisper-base");
        EXPECT_LE(call.samples.size(), 30u * 16000); // a Whisper model's chunks: at most 30 s
    }
    auto entry = nlohmann::json::parse(*answer);
    EXPECT_EQ(entry["durationMs"], 120000);
    // Looks for the answer to every recorded call, so a chunk that was transcribed but dropped
    // from the entry's text is noticed.
    for (int part = 1; part <= static_cast<int>(calls.size()); ++part)
        EXPECT_NE(entry["text"].get<std::string>().find("part " + std::to_string(part)), std::string::npos) << part;
    EXPECT_EQ(entry_count(fixture), 1);
    EXPECT_TRUE(temporary_files(fixture).empty());
}

// Neither the too-short nor the silence test of a dictation applies to a file.
TEST(FileTranscription, ASilentFileIsTranscribedAnyway)
{
    CommandFixture fixture(local_settings("whisper-base"), tobrin::testing::Speech::StandIn);
    fixture.test.speech->respond_with([](const tobrin::testing::TranscribeCall&) {
        return engine::Transcript { "", "en", 1 };
    });
    audio::AudioClip silence;
    // 3200 samples at 16 kHz are 0.2 seconds, which the entry below must show as 200 ms.
    silence.samples.assign(3200, 0.0f);
    silence.duration_secs = 0.2f;
    auto file = fixture.test.folder.path() / "quiet.wav";
    ASSERT_TRUE(audio::write_wav(file, silence).has_value());

    auto answer = fixture.call("transcribe_file", { { "path", file.string() } });
    ASSERT_TRUE(answer.has_value()) << answer.error().message();
    // One call proves that the file reached the engine. The empty text it answers is still stored
    // as an entry.
    EXPECT_EQ(fixture.test.speech->calls().size(), 1u);
    auto entry = nlohmann::json::parse(*answer);
    EXPECT_EQ(entry["text"], "");
    EXPECT_EQ(entry["durationMs"], 200);
    EXPECT_EQ(entry_count(fixture), 1);
}

// A missing key and a value of the wrong type share the prefix naming the argument and the
// command, and differ in the reason after it.
TEST(FileTranscription, ThePathIsRequiredAndAString)
{
    CommandFixture fixture(local_settings("whisper-base"), tobrin::testing::Speech::StandIn);
    EXPECT_EQ(refusal_text(fixture.call("transcribe_file")),
              "invalid args `path` for command `transcribe_file`: command transcribe_file missing required key path");
    EXPECT_EQ(refusal_text(fixture.call("transcribe_file", { { "path", true } })),
              "invalid args `path` for command `transcribe_file`: invalid type: boolean `true`, expected a string");
    // Both refusals come before any speech work, so the engine has seen nothing.
    EXPECT_TRUE(fixture.test.speech->calls().empty());
}

} // namespace
