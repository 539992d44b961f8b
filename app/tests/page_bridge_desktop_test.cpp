// The real program's page and its command bridge, driven through WebKitWebDriver on
// the test desktop: settings read and changed from the page and found on disk,
// refusals reaching the page with their exact texts (a bad argument, a command the
// pill is not granted), and a dictation started and stopped from the page on a test
// recording, transcribed by whisper.cpp with the tiny model and stored.
//
// One program serves the whole suite: starting it is most of the cost.

#include "tobrin-engine/tests/engine_test_models.h"
#include "tobrin-engine/tests/store_test_support.h"
#include "tobrin-store/history_store.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tobrin-base/testing/command_output.h"

#include "page_session.h"

#ifndef TOBRIN_PROGRAM
#error "TOBRIN_PROGRAM must name the tobrin program"
#endif

namespace {

using namespace tobrin::testing;
namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::string_view kTinyWhisper = "whisper-tiny-test";
constexpr std::string_view kHostedModel = "hosted-test-model";
constexpr std::string_view kHostileText = "<img src=x onerror=alert(1)>";

std::string file_bytes(const fs::path& file)
{
    return read_file(file);
}

// The main layout at once: onboarding, the what's-new note and the earlier
// product's import are done; the tiny model is chosen; nothing is typed into a
// window (the page's own window would be the one with the focus).
json settled_settings()
{
    return {
        { "onboarding_done", true },
        { "mossline_import_done", true },
        { "last_seen_version", TOBRIN_VERSION },
        { "selected_model_id", kTinyWhisper },
        { "spoken_languages", { "en" } },
        { "use_gpu", false },
        { "sounds_enabled", false },
        { "insert_mode", "copy_only" },
    };
}

class ProgramPage : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!desktop_available())
            return;
        s_sandbox = std::make_unique<Sandbox>();
        tobrin::engine::testing::install_model(s_sandbox->data() / "models",
                                               tobrin::engine::testing::model_info(std::string(kTinyWhisper),
                                                                                   tobrin::engine::ModelFamily::Whisper,
                                                                                   { "multi" }),
                                               { { "model.bin", file_bytes(TOBRIN_TINY_WHISPER_BRIEF) } });
        std::ofstream(s_sandbox->data() / "settings.json") << settled_settings().dump(2);
        // A text from outside the page, written as markup: it must show as what it says.
        auto history = tobrin::store::open_history_store(s_sandbox->data());
        if (history)
            (void)history->insert_entry({ .text = std::string(kHostileText), .duration_ms = 1000 });
        s_sandbox->env["TOBRIN_TEST_AUDIO"] = TOBRIN_SPEECH_SAMPLE;
        // A model the store lists but has not downloaded, from the loopback host. Its
        // own address goes nowhere: the download must take the configured base.
        s_host = std::make_unique<tobrin::engine::test::ModelHost>();
        s_sandbox->env["TOBRIN_MODEL_BASE"] = s_host->base() + "/mirror";
        std::string bytes = file_bytes(TOBRIN_TINY_WHISPER_BRIEF);
        auto info = tobrin::engine::testing::model_info(std::string(kHostedModel), tobrin::engine::ModelFamily::Whisper,
                                                        { "multi" });
        info.name = "Hosted test model";
        info.files = { { "http://127.0.0.1:9/nowhere/model.bin", tobrin::engine::test::sha256_hex(bytes), bytes.size(),
                         "model.bin", false } };
        fs::create_directories(s_sandbox->data() / "models" / kHostedModel);
        std::ofstream(s_sandbox->data() / "models" / kHostedModel / "model.json")
            << tobrin::engine::write_model_info_json(info);
        // Half the file, then the rest once the test has seen the progress.
        s_host->serve_stalling("/mirror/" + std::string(kHostedModel) + "/model.bin", bytes, bytes.size() / 2);
        s_page = PageSession::start(TOBRIN_PROGRAM, *s_sandbox, {}, s_error);
    }
    static void TearDownTestSuite()
    {
        s_page.reset();
        s_host.reset();
        s_sandbox.reset();
    }

    void SetUp() override
    {
        if (!desktop_available())
            GTEST_SKIP() << "needs the test desktop (scripts/with-desktop)";
        ASSERT_TRUE(s_page) << s_error;
        ASSERT_TRUE(page().switch_to_window("index.html"));
    }

    static PageSession& page() { return *s_page; }
    static const Sandbox& sandbox() { return *s_sandbox; }
    static tobrin::engine::test::ModelHost& host() { return *s_host; }

    // The end of the program's log: what a failed wait was waiting for.
    static std::string log_tail()
    {
        std::string text = read_file(sandbox().log_file());
        return text.substr(text.size() > 4000 ? text.size() - 4000 : 0);
    }

    static json settings_on_disk()
    {
        return json::parse(read_file(sandbox().data() / "settings.json"), nullptr, false);
    }

private:
    static inline std::unique_ptr<Sandbox> s_sandbox;
    static inline std::unique_ptr<tobrin::engine::test::ModelHost> s_host;
    static inline std::unique_ptr<PageSession> s_page;
    static inline std::string s_error;
};

TEST_F(ProgramPage, SettingsReadAndChangedFromThePageAreTheOnesOnDisk)
{
    auto read = page().invoke("get_settings");
    ASSERT_TRUE(read.ok) << read.error;
    EXPECT_EQ(read.value["modelId"], kTinyWhisper);
    EXPECT_EQ(read.value["insertMode"], "copy");
    EXPECT_EQ(read.value["onboardingDone"], true);
    int limit = read.value["historyLimit"].get<int>() == 7 ? 8 : 7;

    ASSERT_TRUE(page().record("settings-changed"));
    auto changed = page().invoke("update_settings", { { "patch", { { "historyLimit", limit } } } });
    ASSERT_TRUE(changed.ok) << changed.error;
    EXPECT_EQ(changed.value["historyLimit"], limit);

    EXPECT_EQ(settings_on_disk()["history_limit"], limit);
    auto again = page().invoke("get_settings");
    ASSERT_TRUE(again.ok) << again.error;
    EXPECT_EQ(again.value, changed.value);
    // Every window hears of the change, the one that made it too.
    ASSERT_TRUE(page().wait_for("window.__recorded['settings-changed'].length > 0"));
    EXPECT_EQ(page().recorded("settings-changed").back()["historyLimit"], limit);
}

// What the page's own code receives when a command refuses: the native text, whole.
TEST_F(ProgramPage, RefusalsReachThePageWithTheirExactText)
{
    struct Case {
        std::string_view command;
        json args;
        std::string_view refusal;
    };
    const Case cases[] = {
        { "get_logs", json::object(),
          "invalid args `limit` for command `get_logs`: command get_logs missing required key limit" },
        { "get_logs",
          { { "limit", "5" } },
          "invalid args `limit` for command `get_logs`: invalid type: string \"5\", expected usize" },
        { "get_logs",
          { { "limit", 2.5 } },
          "invalid args `limit` for command `get_logs`: invalid type: floating point `2.5`, expected usize" },
        { "update_settings", { { "patch", { { "insertMode", "shout" } } } }, "invalid value `shout` for insertMode" },
        { "update_settings", { { "patch", { { "nope", 1 } } } }, "unknown setting `nope`" },
        { "no_such_command", json::object(), "Command no_such_command not found" },
    };
    auto before = read_file(sandbox().data() / "settings.json");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        auto reply = page().invoke(c.command, c.args);
        EXPECT_FALSE(reply.ok) << reply.value.dump();
        EXPECT_EQ(reply.error, c.refusal);
    }
    EXPECT_EQ(read_file(sandbox().data() / "settings.json"), before);
}

// The pill may read and cancel, nothing more: a command the main window may run
// is refused in the pill's page with the access text, and one it is granted runs.
TEST_F(ProgramPage, ThePillIsRefusedWhatItIsNotGranted)
{
    ASSERT_TRUE(page().switch_to_window("overlay.html")) << "the pill's page is not driven";
    struct Case {
        std::string_view command;
        json args;
    };
    const Case refused[] = {
        { "start_recording", json::object() },
        { "update_settings", { { "patch", { { "afterCommandEnabled", true } } } } },
        { "test_after_command", { { "command", "true" } } },
        { "get_logs", { { "limit", 5 } } },
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.command);
        auto reply = page().invoke(c.command, c.args);
        EXPECT_FALSE(reply.ok) << reply.value.dump();
        EXPECT_EQ(reply.error, fmt::format("Command {} not allowed by ACL", c.command));
    }
    auto settings = page().invoke("get_settings");
    EXPECT_TRUE(settings.ok) << settings.error;
    EXPECT_EQ(settings.value.value("afterCommandEnabled", true), false);
}

TEST_F(ProgramPage, ADictationStartedAndStoppedFromThePageIsTranscribedAndStored)
{
    for (const char* event : { "recording-state", "transcription-done" })
        ASSERT_TRUE(page().record(event));
    auto started = page().invoke("start_recording");
    ASSERT_TRUE(started.ok) << started.error;
    EXPECT_EQ(started.value, nullptr);
    ASSERT_TRUE(page().wait_for("window.__recorded['recording-state'].some((status) => status.state === 'listening')"))
        << page().recorded("recording-state").dump();

    auto stopped = page().invoke("stop_recording");
    ASSERT_TRUE(stopped.ok) << stopped.error;
    ASSERT_TRUE(page().wait_for("window.__recorded['transcription-done'].length > 0", nullptr, 85s))
        << page().recorded("recording-state").dump() << "\n"
        << log_tail();
    ASSERT_TRUE(page().wait_for("window.__recorded['recording-state'].at(-1).state === 'idle'"))
        << page().recorded("recording-state").dump();
    std::vector<std::string> states;
    for (const auto& status : page().recorded("recording-state"))
        states.push_back(status.value("state", ""));
    EXPECT_EQ(std::vector<std::string>(states.end() - 3, states.end()),
              (std::vector<std::string> { "listening", "transcribing", "idle" }));

    auto done = page().recorded("transcription-done").back();
    auto history = tobrin::store::open_history_store(sandbox().data());
    ASSERT_TRUE(history.has_value()) << history.error().message();
    auto stored = history->list_entries({});
    ASSERT_TRUE(stored.has_value()) << stored.error().message();
    ASSERT_FALSE(stored->entries.empty());
    const auto& entry = stored->entries.front(); // the newest
    EXPECT_EQ(done["id"], entry.id);
    EXPECT_EQ(done["text"], entry.text);
    EXPECT_EQ(entry.text, "hey"); // what the brief test model answers to any audio
    EXPECT_EQ(entry.model_id, std::optional<std::string>(kTinyWhisper));
    EXPECT_EQ(entry.duration_ms, 11000u); // the test recording's length
    ASSERT_TRUE(entry.audio_path.has_value());
    EXPECT_TRUE(fs::exists(*entry.audio_path));
}

// The views below read the history, the keyring commands the program
// and the models through commands the program does not answer yet (list_history,
// get_history_audio_path, set_api_key, has_api_key, delete_api_key, list_models,
// download_model): they run with --gtest_also_run_disabled_tests and
// lose their prefix when the program has those commands.

// What a user sees after dictating with the talk button: the text on Home and in
// History, a recording that plays, and a stored text written as markup shown as
// those characters, running nothing.
TEST_F(ProgramPage, DISABLED_ADictationShowsOnHomeAndInHistoryAndItsRecordingPlays)
{
    ASSERT_TRUE(page().record("transcription-done"));
    page().run("window.__alerts = []; window.alert = (text) => window.__alerts.push(String(text));");
    ASSERT_TRUE(page().click("nav button", "Home"));
    ASSERT_TRUE(page().click("button[aria-label='Start dictation']"));
    ASSERT_TRUE(page().wait_for("document.querySelector(\"button[aria-label='Stop and type']\") !== null"));
    ASSERT_TRUE(page().click("button[aria-label='Stop and type']"));
    ASSERT_TRUE(page().wait_for("window.__recorded['transcription-done'].length > 0")) << log_tail();
    auto id = page().recorded("transcription-done").back()["id"];

    ASSERT_TRUE(page().wait_for("document.querySelector('[aria-labelledby=home-recent]')?.textContent.includes('hey')"))
        << page().run("return document.querySelector('main').innerText").dump();

    ASSERT_TRUE(page().click("nav button", "History"));
    ASSERT_TRUE(
        page().wait_for("document.querySelector('main').textContent.includes(arguments[0])", std::string(kHostileText)))
        << page().run("return document.querySelector('main').innerText").dump();
    EXPECT_EQ(page().run("return document.querySelector('main img') === null && window.__alerts.length === 0"), true);

    // The newest row is the dictation; its play button makes the player.
    ASSERT_TRUE(page().click("main section button[aria-label='Play recording']"));
    ASSERT_TRUE(page().wait_for(R"js((() => {
          const audio = document.querySelector(`audio[data-entry-id="${arguments[0]}"]`);
          return audio && audio.src.startsWith("blob:") && audio.readyState >= 2;
        })())js",
                                id))
        << page()
               .run("const a = document.querySelector('audio'); return a && [a.src, a.readyState, a.error && "
                    "a.error.code]")
               .dump();
}

TEST_F(ProgramPage, DISABLED_AnApiKeyEnteredInTheSettingsLandsInTheKeyringAndIsRemoved)
{
    constexpr std::string_view kKey = "AIza-page-test-key-0123456789";
    auto lookup = [] {
        return command_output(fmt::format("secret-tool lookup service {} account gemini", TOBRIN_APP_ID));
    };
    ASSERT_TRUE(page().click("nav button", "Settings"));
    ASSERT_TRUE(page().click("main button", "Cloud"));
    ASSERT_TRUE(page().wait_for("document.querySelector('main form input') !== null"));
    ASSERT_TRUE(page().type("main form input", kKey));
    ASSERT_TRUE(page().click("main form button[type=submit]"));
    ASSERT_TRUE(page().wait_for("document.querySelector('main').textContent.includes('Saved in keychain')"))
        << page().run("return document.body.innerText").dump();
    EXPECT_EQ(lookup(), kKey);
    auto has = page().invoke("has_api_key", { { "provider", "gemini" } });
    EXPECT_TRUE(has.ok && has.value == true) << has.error;

    ASSERT_TRUE(page().click("main button", "Remove"));
    ASSERT_TRUE(page().wait_for("!document.querySelector('main').textContent.includes('Saved in keychain')"));
    EXPECT_EQ(lookup(), "");
}

// The Models view downloads from the loopback host: the row shows how far it got
// while the host holds the second half back, and ends ready, the file checked and
// marked on disk.
TEST_F(ProgramPage, DISABLED_AModelDownloadsFromTheLoopbackHostWithProgressAndEndsReady)
{
    ASSERT_TRUE(page().record("model-download-progress"));
    ASSERT_TRUE(page().click("nav button", "Models"));
    // The row is the card around the model's name.
    const std::string row = R"js((() => {
          const name = [...document.querySelectorAll("main h3")].find((h) => h.textContent === "Hosted test model");
          let card = name;
          while (card && !card.querySelector("button")) card = card.parentElement;
          return card ?? null;
        })())js";
    ASSERT_TRUE(page().wait_for(row + " !== null")) << page().run("return document.body.innerText").dump();
    ASSERT_EQ(page().run("const b = [..." + row
                         + ".querySelectorAll('button')].find((b) => b.textContent === "
                           "'Download'); if (b) b.setAttribute('data-test-download', ''); return b !== undefined;"),
              true);
    ASSERT_TRUE(page().click("[data-test-download]"));

    ASSERT_TRUE(page().wait_for(row + ".querySelector('[role=progressbar]') !== null && " + row
                                + ".textContent.includes(' of ')"))
        << page().run("return document.querySelector('main').innerText").dump();
    ASSERT_TRUE(page().wait_for("window.__recorded['model-download-progress'].length > 0"));
    host().open_gate();
    ASSERT_TRUE(page().wait_for(row + ".querySelector('[role=progressbar]') === null && [..." + row
                                + ".querySelectorAll('button')].some((b) => b.textContent === 'Use')"))
        << page().run("return document.querySelector('main').innerText").dump();
    EXPECT_TRUE(fs::exists(sandbox().data() / "models" / kHostedModel / tobrin::engine::kReadyMarkerName));
    EXPECT_EQ(file_bytes(sandbox().data() / "models" / kHostedModel / "model.bin"),
              file_bytes(TOBRIN_TINY_WHISPER_BRIEF));
    ASSERT_FALSE(host().requests().empty());
    EXPECT_EQ(host().requests().front().path, "/mirror/" + std::string(kHostedModel) + "/model.bin");
}

} // namespace
