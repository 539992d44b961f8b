// The dictation thread as the program starts it, on real parts: the sound server of
// the test desktop, whisper.cpp with the generated tiny model (random weights: the
// words are garbage, the path is the real one), the Silero detector, SQLite, and the
// real clipboard and keys into a text window of another process.

// gtest first: Xlib's macros (None, Bool) would break its headers.
#include <gtest/gtest.h>

#include "app/core/core.h"
#include "app/core/tests/fake_event_sink.h"
#include "app/delivery/tests/text_target.h"
#include "app/delivery/text_inserter.h"
#include "app/dictation/dictation.h"
#include "app/program/system_dictation.h"
#include "app/shell/tests/fake_shell_hooks.h"
#include "app/shortcuts/key_diagnostic.h"
#include "app/shortcuts/shortcut_listeners.h"
#include "app/speech/local_speech.h"
#include "app/speech/tests/bounded_decode.h"
#include "desktop/clipboard.h"
#include "desktop/testing/gtk_thread.h"
#include "platform/keyboard_output.h"

#include "tobrin-audio/silero_vad.h"
#include "tobrin-base/testing/command_output.h"
#include "tobrin-base/testing/temp_folder.h"
#include "tobrin-engine/catalog.h"
#include "tobrin-engine/tests/engine_test_models.h"

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace tobrin::app {
namespace {

using namespace std::chrono_literals;
using tobrin::testing::FakeEventSink;
using tobrin::testing::FakeShellHooks;
using tobrin::testing::TempFolder;
using tobrin::testing::TextTarget;

constexpr std::string_view kTinyWhisper = "whisper-tiny-test";

std::string file_bytes(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    return { std::istreambuf_iterator<char>(in), {} };
}

bool run(const std::string& command)
{
    return std::system(command.c_str()) == 0;
}

class DictationDesktopTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!std::getenv("DISPLAY") || !std::getenv("PULSE_SERVER"))
            GTEST_SKIP() << "needs the test desktop (scripts/with-desktop)";
        m_gtk = std::make_unique<tobrin::testing::GtkThread>();
        ASSERT_TRUE(m_gtk->ready());
        engine::testing::install_model(
            data.path() / "models",
            engine::testing::model_info(std::string(kTinyWhisper), engine::ModelFamily::Whisper, { "multi" }),
            { { "model.bin", file_bytes(TOBRIN_TINY_WHISPER_MULTILINGUAL) } });
        auto silero = audio::load_silero_model(TOBRIN_SILERO_MODEL);
        ASSERT_TRUE(silero.has_value()) << silero.error().message();
        m_silero = *silero;
    }

    void TearDown() override
    {
        if (core) {
            core->close_dictation_channel();
            core.reset();
        }
    }

    // Core as start-up builds it, and the dictation thread through the shell's entry.
    void start(store::Settings settings)
    {
        auto history = store::open_history_store(data.path());
        ASSERT_TRUE(history.has_value()) << history.error().message();
        auto catalog = engine::parse_catalog(engine::builtin_catalog_json());
        ASSERT_TRUE(catalog.has_value());
        settings.selected_model_id = std::string(kTinyWhisper);
        settings.use_gpu = false;
        settings.sounds_enabled = false;
        settings.spoken_languages = { "en" };
        core = std::make_shared<Core>(CoreParts {
            .events = events,
            .shell = shell,
            .data_dir = data.path(),
            .logs_dir = data.path() / "logs",
            .settings = std::move(settings),
            .history = std::move(*history),
            // A few tokens per decode: random weights never end a segment.
            .speech = std::make_shared<tobrin::testing::BoundedDecode>(
                std::make_shared<LocalSpeech>(data.path() / "models", std::move(*catalog)),
                [](std::span<const float>) { return 8; }),
            .sound_sender = std::make_shared<audio::SoundChannel>(),
            .vad = audio::silero_vad_factory(m_silero),
            .vad_ready = {}, // the model is loaded already
            .inserter = std::make_shared<TextInserter>(tobrin::desktop::make_gtk_clipboard(m_gtk->loop),
                                                       [] { return tobrin::platform::open_keyboard_output(); }),
            .listeners = std::make_shared<ShortcutListeners>(),
            .key_diagnostic = std::make_shared<KeyDiagnostic>(),
        });
        ASSERT_TRUE(start_dictation_thread(core, dictation_loop(system_dictation_context())).has_value());
    }

    // The payload of the next event of that name, within the limit.
    std::optional<nlohmann::json> next_event(std::string_view name, std::chrono::seconds limit = 120s)
    {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            auto event = events->next(500ms);
            if (event && event->event == name)
                return nlohmann::json::parse(event->payload);
        }
        return std::nullopt;
    }

    bool reaches(std::string_view state)
    {
        auto deadline = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < deadline) {
            auto status = next_event("recording-state", 1s);
            if (status && status->at("state") == state)
                return true;
        }
        return false;
    }

    std::vector<store::HistoryEntry> entries()
    {
        auto page = core->history().list_entries({});
        EXPECT_TRUE(page.has_value());
        return page ? page->entries : std::vector<store::HistoryEntry> {};
    }

    TempFolder data;
    std::shared_ptr<FakeEventSink> events = std::make_shared<FakeEventSink>();
    std::shared_ptr<FakeShellHooks> shell = std::make_shared<FakeShellHooks>();
    std::shared_ptr<Core> core;

private:
    std::unique_ptr<tobrin::testing::GtkThread> m_gtk;
    std::shared_ptr<const audio::SileroModel> m_silero;
};

TEST_F(DictationDesktopTest, ATestFileIsDictatedIntoTheFocusedWindowAndTheHistory)
{
    ASSERT_EQ(::setenv("TOBRIN_TEST_AUDIO", TOBRIN_SPEECH_SAMPLE, 1), 0);
    ::unsetenv("TOBRIN_TEST_AUDIO_STREAM");
    TextTarget window(TOBRIN_TEXT_TARGET_WINDOW);
    ASSERT_TRUE(window.ready()) << "the text window did not get the focus";
    start(store::default_settings());
    ::unsetenv("TOBRIN_TEST_AUDIO"); // read once, when the thread's context was made

    core->send_dictation_command(StartDictation { 0 });
    ASSERT_TRUE(reaches("listening"));
    core->send_dictation_command(StopDictation {});
    ASSERT_TRUE(reaches("transcribing"));
    auto done = next_event("transcription-done");
    ASSERT_TRUE(done) << "no transcription-done";
    EXPECT_TRUE(reaches("idle"));

    auto stored = entries();
    ASSERT_EQ(stored.size(), 1u);
    const auto& entry = stored.front();
    EXPECT_EQ(done->at("id"), entry.id);
    EXPECT_EQ(done->at("text"), entry.text);
    EXPECT_FALSE(entry.text.empty());
    EXPECT_EQ(entry.model_id, std::optional<std::string>(kTinyWhisper));
    EXPECT_EQ(entry.duration_ms, 11000u); // the file's 11 s, not the moment recorded
    ASSERT_TRUE(entry.audio_path.has_value());
    EXPECT_EQ(entry.audio_path->parent_path(), data.path() / "recordings");
    EXPECT_TRUE(std::filesystem::exists(*entry.audio_path));

    auto shown = window.wait_for_text(entry.text + " ");
    EXPECT_EQ(shown, std::nullopt) << "the window shows something else";
}

TEST_F(DictationDesktopTest, SpeechPlayedIntoTheSpeakerIsRecordedTrimmedAndTranscribed)
{
    ::unsetenv("TOBRIN_TEST_AUDIO");
    ::unsetenv("TOBRIN_TEST_AUDIO_STREAM");
    // About 4 s of speech between 1.5 s of silence on either side, as the server plays it.
    auto raw = data.path() / "raw.wav";
    auto played = data.path() / "played.wav";
    ASSERT_TRUE(
        run("espeak-ng -w " + raw.string() + " 'The quick brown fox jumps over the lazy dog near the river bank.'"));
    ASSERT_TRUE(run("sox " + raw.string() + " -r 48000 -c 2 " + played.string() + " pad 1.5 1.5"));
    double played_secs = std::stod(tobrin::testing::command_output("soxi -D " + played.string()));

    auto settings = store::default_settings();
    settings.insert_mode = store::InsertMode::CopyOnly; // no window of ours has the focus
    start(settings);
    core->send_dictation_command(StartDictation { 0 });
    ASSERT_TRUE(reaches("listening"));
    ASSERT_TRUE(run("paplay " + played.string())); // returns once played
    core->send_dictation_command(StopDictation {});
    auto done = next_event("transcription-done");
    ASSERT_TRUE(done) << "no transcription-done";

    auto stored = entries();
    ASSERT_EQ(stored.size(), 1u);
    const auto& entry = stored.front();
    // The silence around the speech is cut away, all but a quarter second before and
    // a third after it.
    double kept_secs = static_cast<double>(entry.duration_ms) / 1000.0;
    EXPECT_GT(kept_secs, played_secs - 3.0 - 0.5);
    EXPECT_LT(kept_secs, played_secs - 2.0);
    ASSERT_TRUE(entry.audio_path.has_value());
    EXPECT_TRUE(std::filesystem::exists(*entry.audio_path));
    EXPECT_TRUE(core->microphone_access().value_or(false));
}

} // namespace
} // namespace tobrin::app
