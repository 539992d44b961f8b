// The real program dictating as a user meets it: the shortcut held on the keyboard,
// the speech from a test file or played into the microphone, the text cleaned up by a
// loopback service, typed into another program's window, kept in the history with
// its recording and handed to the after-dictation command; the pill and the tray
// following along; a second launch that toggles; quit from the tray; live text in the
// pill while a streaming model listens.

#include "app/delivery/tests/text_target.h"
#include "app/program/tests/scenario_fixture.h"
// After the fixture, which sets Xlib's macros right for XTest.
#include "app/program/tests/page_session.h"

#include <X11/keysym.h>

namespace {

using namespace tobrin::testing;
using tobrin::store::CleanupProvider;

std::string quoted(const fs::path& path)
{
    return "'" + path.string() + "'";
}

double seconds_of(const fs::path& wav)
{
    return std::stod(command_output("soxi -D " + quoted(wav)));
}

TEST_F(ScenarioTest, TheHeldShortcutDictatesThroughTheCleanUpIntoTheWindowTheHistoryAndTheCommand)
{
    const std::string cleaned = "Cleaned by the loopback service.";
    CleanupService service(cleaned);
    fs::path after = sandbox.output().parent_path() / "after";
    fs::create_directories(after);
    auto settings = user_settings();
    settings.cleanup.enabled = true;
    settings.cleanup.provider = CleanupProvider::OpenAiCompatible;
    settings.cleanup.base_url = service.base_url();
    settings.cleanup.model = "tidy";
    settings.after_command_enabled = true;
    settings.after_command = "printf '%s' \"$TOBRIN_TEXT\" > " + quoted(after / "env.txt") + "; cat > "
                             + quoted(after / "stdin.txt");
    save(settings);
    sandbox.env["TOBRIN_TEST_AUDIO"] = TOBRIN_SPEECH_SAMPLE;

    FakeTrayHost host;
    ASSERT_TRUE(host.owned());
    XWatch x;
    FileWatch log(sandbox.log_file());
    Program tobrin(TOBRIN_PROGRAM, { "--start-hidden" }, sandbox);
    ASSERT_TRUE(tobrin.started());
    auto item = host.next_item();
    ASSERT_TRUE(item) << "the tray icon never registered";
    ASSERT_TRUE(log.wait_for("global shortcut listening (Dictate(0))")) << log.text();
    EXPECT_TRUE(host.wait_for_labels(*item, [&](const auto& shown) {
        return shown.size() == idle_menu_size() && shown[0] == tray_status(labels.idle)
               && shown[4] == labels.model + ": " + std::string(kScenarioModel);
    })) << ::testing::PrintToString(host.labels(*item));
    ASSERT_TRUE(x.wait_until([&] { return x.find("Tobrin pill").has_value(); }));
    ::Window pill = *x.find("Tobrin pill");
    EXPECT_FALSE(x.viewable(pill));

    TextTarget window(TOBRIN_TEXT_TARGET_WINDOW);
    ASSERT_TRUE(window.ready()) << "the text window did not get the focus";

    // Ctrl alone, held past the hold delay: listening, with the pill up. The clean-up
    // service keeps its answer, so the transcribing state stays to be seen.
    service.hold();
    Keyboard keys;
    keys.press(XK_Control_L);
    EXPECT_TRUE(tray_shows(host, *item, labels.listening)) << ::testing::PrintToString(host.labels(*item));
    EXPECT_EQ(host.labels(*item).at(1), labels.stop);
    EXPECT_TRUE(x.wait_until([&] { return x.viewable(pill); }));
    keys.release(XK_Control_L);

    auto raw = service.next_request();
    ASSERT_TRUE(raw) << "the clean-up service was never asked\n" << log.text();
    EXPECT_TRUE(tray_shows(host, *item, labels.transcribing)) << ::testing::PrintToString(host.labels(*item));
    EXPECT_TRUE(x.viewable(pill));
    service.release();

    EXPECT_EQ(window.wait_for_text(cleaned + " "), std::nullopt) << "the window shows something else";
    EXPECT_TRUE(tray_shows(host, *item, labels.idle));
    EXPECT_TRUE(x.wait_until([&] { return !x.viewable(pill); }));

    // The command had the text in its environment and on its input.
    FileWatch command_input(after / "stdin.txt");
    EXPECT_TRUE(command_input.wait_for(cleaned)) << log.text();
    EXPECT_EQ(read_file(after / "env.txt"), cleaned);
    EXPECT_EQ(read_file(after / "stdin.txt"), cleaned);

    auto stored = history();
    ASSERT_EQ(stored.size(), 1u);
    const auto& entry = stored.front();
    EXPECT_EQ(entry.text, cleaned);
    // What the brief test model says to any audio, before and in the clean-up.
    EXPECT_EQ(entry.raw_text, std::optional<std::string>("hey"));
    EXPECT_NE(raw->find("hey"), std::string::npos) << "the service got: " << *raw;
    EXPECT_EQ(entry.cleanup_prompt, std::optional<std::string>("clean_up"));
    EXPECT_EQ(entry.model_id, std::optional<std::string>(kScenarioModel));
    EXPECT_EQ(entry.duration_ms, 11000u);
    ASSERT_TRUE(entry.audio_path.has_value());
    EXPECT_EQ(entry.audio_path->parent_path(), sandbox.data() / "recordings");
    ASSERT_TRUE(fs::exists(*entry.audio_path));
    EXPECT_NEAR(seconds_of(*entry.audio_path), 11.0, 0.1);

    // A second launch toggles the running program: on, then off.
    ASSERT_EQ(Program(TOBRIN_PROGRAM, { "--toggle" }, sandbox).wait_exit(60s), 0);
    EXPECT_TRUE(tray_shows(host, *item, labels.listening)) << ::testing::PrintToString(host.labels(*item));
    EXPECT_TRUE(x.wait_until([&] { return x.viewable(pill); }));
    ASSERT_EQ(Program(TOBRIN_PROGRAM, { "--toggle" }, sandbox).wait_exit(60s), 0);
    ASSERT_TRUE(service.next_request()) << log.text();
    EXPECT_EQ(window.wait_for_text(cleaned + " " + cleaned + " "), std::nullopt);
    EXPECT_TRUE(tray_shows(host, *item, labels.idle));
    EXPECT_EQ(history().size(), 2u);

    host.click(*item, labels.quit);
    EXPECT_EQ(tobrin.wait_exit(60s), 0);
    EXPECT_TRUE(log.wait_for("Tobrin exiting"));
    EXPECT_EQ(count_of(log.text(), "\tERROR\t"), 0u) << log.text();
}

TEST_F(ScenarioTest, SpeechPlayedIntoTheMicrophoneWhileTheShortcutIsHeldIsTypedAndKept)
{
    ASSERT_EQ(std::getenv("TOBRIN_TEST_AUDIO"), nullptr);
    // About 4 s of speech between 1.5 s of silence on either side, as the server plays it.
    fs::path raw = sandbox.output().parent_path() / "raw.wav";
    fs::path played = sandbox.output().parent_path() / "played.wav";
    ASSERT_EQ(
        std::system(("espeak-ng -w " + quoted(raw) + " 'Send the report to the team before noon on Friday.'").c_str()),
        0);
    ASSERT_EQ(std::system(("sox " + quoted(raw) + " -r 48000 -c 2 " + quoted(played) + " pad 1.5 1.5").c_str()), 0);
    save(user_settings());

    FakeTrayHost host;
    ASSERT_TRUE(host.owned());
    FileWatch log(sandbox.log_file());
    Program tobrin(TOBRIN_PROGRAM, { "--start-hidden" }, sandbox);
    auto item = host.next_item();
    ASSERT_TRUE(item) << "the tray icon never registered";
    ASSERT_TRUE(log.wait_for("global shortcut listening (Dictate(0))")) << log.text();
    TextTarget window(TOBRIN_TEXT_TARGET_WINDOW);
    ASSERT_TRUE(window.ready()) << "the text window did not get the focus";

    Keyboard keys;
    keys.press(XK_Control_L);
    ASSERT_TRUE(tray_shows(host, *item, labels.listening)) << log.text();
    ASSERT_EQ(std::system(("paplay " + quoted(played)).c_str()), 0); // returns once played
    keys.release(XK_Control_L);
    ASSERT_TRUE(log.wait_for("dictation done")) << log.text();
    EXPECT_TRUE(tray_shows(host, *item, labels.idle));

    auto stored = history();
    ASSERT_EQ(stored.size(), 1u);
    const auto& entry = stored.front();
    EXPECT_EQ(entry.text, "hey");
    EXPECT_EQ(window.wait_for_text("hey "), std::nullopt) << "the window shows something else";
    // The speech and a little of the silence around it, not the whole playback.
    double played_secs = seconds_of(played);
    EXPECT_GT(static_cast<double>(entry.duration_ms) / 1000.0, played_secs - 3.5);
    EXPECT_LT(static_cast<double>(entry.duration_ms) / 1000.0, played_secs - 2.0);
    ASSERT_TRUE(entry.audio_path.has_value());
    ASSERT_TRUE(fs::exists(*entry.audio_path));
    EXPECT_NEAR(seconds_of(*entry.audio_path), static_cast<double>(entry.duration_ms) / 1000.0, 0.1);
}

TEST_F(ScenarioTest, AStreamingModelShowsLiveTextInThePillBeforeTheDictationEndsAndKeepsTheFinalText)
{
    const std::string streaming_model = "tiny-streaming";
    const fs::path tiny(TOBRIN_TINY_SHERPA_ZIPFORMER);
    tobrin::engine::testing::install_model(
        sandbox.data() / "models",
        tobrin::engine::testing::model_info(streaming_model, tobrin::engine::ModelFamily::Zipformer, { "en" }, true),
        { { "encoder.onnx", file_bytes(tiny / "encoder.onnx") },
          { "decoder.onnx", file_bytes(tiny / "decoder.onnx") },
          { "joiner.onnx", file_bytes(tiny / "joiner.onnx") },
          { "tokens.txt", file_bytes(tiny / "tokens.txt") } });
    auto settings = user_settings();
    settings.selected_model_id = streaming_model;
    save(settings);
    // The speech is fed as a microphone would hear it, at its own pace, while the
    // dictation runs.
    sandbox.env["TOBRIN_TEST_AUDIO"] = TOBRIN_SPEECH_SAMPLE;
    sandbox.env["TOBRIN_TEST_AUDIO_STREAM"] = "1";

    FileWatch log(sandbox.log_file());
    std::string error;
    auto page = PageSession::start(TOBRIN_PROGRAM, sandbox, { "--start-hidden" }, error);
    ASSERT_TRUE(page) << error;
    ASSERT_TRUE(page->switch_to_window("overlay.html")) << "the pill's page is not driven";
    ASSERT_TRUE(page->record("live-text"));

    ASSERT_EQ(Program(TOBRIN_PROGRAM, { "--toggle" }, sandbox).wait_exit(60s), 0);
    // A partial text reaches the pill while the user still speaks.
    EXPECT_TRUE(page->wait_for("(window.__recorded['live-text'] ?? [])"
                               ".some((live) => live.final === false && live.text.trim().length > 0)"))
        << page->recorded("live-text").dump() << "\n"
        << log.text();
    EXPECT_EQ(count_of(log.text(), "dictation done"), 0u) << "the live text came after the end";
    ASSERT_EQ(Program(TOBRIN_PROGRAM, { "--toggle" }, sandbox).wait_exit(60s), 0);
    ASSERT_TRUE(log.wait_for("dictation done")) << log.text();

    // The history keeps what the model made of the whole recording, and the pill ends
    // on that same text.
    auto stored = history();
    ASSERT_EQ(stored.size(), 1u) << log.text();
    const auto& entry = stored.front();
    EXPECT_FALSE(entry.text.empty());
    EXPECT_EQ(entry.model_id, std::optional<std::string>(streaming_model));
    EXPECT_TRUE(page->wait_for("(window.__recorded['live-text'] ?? [])"
                               ".some((live) => live.final === true && live.text === arguments[0])",
                               entry.text))
        << entry.text << "\n"
        << page->recorded("live-text").dump();
    auto partials = page->recorded("live-text");
    ASSERT_TRUE(partials.is_array());
    for (const auto& live : partials) {
        ASSERT_TRUE(live.is_object()) << partials.dump();
        EXPECT_TRUE(live["text"].is_string()) << partials.dump();
        EXPECT_TRUE(live["final"].is_boolean()) << partials.dump();
    }
    EXPECT_EQ(count_of(log.text(), "\tERROR\t"), 0u) << log.text();
}

} // namespace
