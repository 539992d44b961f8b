// The real program's page and its command bridge, driven through WebKitWebDriver on
// the test desktop: settings read and changed from the page and found on disk,
// refusals reaching the page with their exact texts (a bad argument, a command the
// pill is not granted), a dictation started and stopped from the page on a test
// recording, transcribed by whisper.cpp with the brief tiny model and stored, then
// starred and deleted from its row, a dropped sound file transcribed into History,
// a model download cancelled, finished, used and deleted, the debug tab's log
// viewer on the real log, and text from outside shown as text.
//
// One program serves the whole suite: starting it is most of the cost.

#include "tobrin-engine/tests/engine_test_models.h"
#include "tobrin-engine/tests/store_test_support.h"
#include "tobrin-store/history_store.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "tobrin-base/testing/command_output.h"

#include "app/program/tests/page_session.h"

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
        if (!history || !history->insert_entry({ .text = std::string(kHostileText), .duration_ms = 1000 })) {
            s_error = "cannot write the history before the start";
            return;
        }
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

    // The stored entries, newest first, as the program's own store reads them.
    static std::vector<tobrin::store::HistoryEntry> stored_entries()
    {
        auto history = tobrin::store::open_history_store(sandbox().data());
        if (!history)
            return {};
        auto listed = history->list_entries({ .limit = 200 });
        return listed ? listed->entries : std::vector<tobrin::store::HistoryEntry> {};
    }
    static std::optional<tobrin::store::HistoryEntry> stored_entry(std::int64_t id)
    {
        for (auto& entry : stored_entries())
            if (entry.id == id)
                return entry;
        return std::nullopt;
    }

    // Clicks, through the driver as a user does, the element the script expression
    // `find` gives (it may read arguments[1]); false when it gives none.
    static bool click_found(std::string_view find, json argument = nullptr)
    {
        std::string mark = std::to_string(++s_marks);
        auto found = page().run("const element = " + std::string(find) + R"js(;
            if (!element) return false;
            element.setAttribute("data-test-click", arguments[0]);
            element.scrollIntoView({ block: "nearest", inline: "nearest" });
            return true;)js",
                                { mark, std::move(argument) });
        return found == true && page().click("[data-test-click=\"" + mark + "\"]");
    }

    // Reloads the whole page, as a user's reload does: what it shows after comes
    // from the program again, nothing from the page's memory.
    static bool reload_page()
    {
        page().driver().post(page().driver().path() + "/refresh", json::object());
        return page().wait_for("window.__TOBRIN__ && document.querySelector('nav') !== null");
    }

    static constexpr std::string_view kHistoryRows = "[...document.querySelectorAll('main section li')]";

private:
    static inline std::unique_ptr<Sandbox> s_sandbox;
    static inline std::unique_ptr<tobrin::engine::test::ModelHost> s_host;
    static inline std::unique_ptr<PageSession> s_page;
    static inline std::string s_error;
    static inline int s_marks { 0 };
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

// The pill may read, listen and cancel, nothing more: a command the main window may
// run, or one no page calls, is refused in the pill's page with the access text, and
// one it is granted runs.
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
        // Framework commands the pill's page never calls.
        { "plugin:event|emit_to", { { "target", { { "kind", "Any" } } }, { "event", "x" } } },
        { "plugin:process|restart", json::object() },
        { "plugin:opener|open_url", { { "url", "https://example.com/" } } },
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

// The debug tab's log viewer reads the program's own tobrin.log, and a line written
// since shows after a refresh.
TEST_F(ProgramPage, TheLogViewerReadsTheProgramsLog)
{
    auto shown = page().invoke("update_settings", { { "patch", { { "debugMode", true } } } });
    ASSERT_TRUE(shown.ok) << shown.error;
    ASSERT_TRUE(page().click("nav button", "Settings"));
    ASSERT_TRUE(
        page().wait_for("[...document.querySelectorAll('main button')].some((b) => b.textContent === 'Debug')"));
    ASSERT_TRUE(page().click("main button", "Debug"));
    ASSERT_TRUE(
        page().wait_for("document.querySelector('main').textContent.includes(arguments[0])",
                        fmt::format("Tobrin {} starting, data in {}", TOBRIN_VERSION, sandbox().data().string())))
        << page().run("return document.querySelector('main').innerText").dump();

    ASSERT_TRUE(page().invoke("cancel_recording").ok);
    FileWatch log(sandbox().log_file());
    ASSERT_TRUE(log.wait_for("dictation command Cancel"));
    ASSERT_TRUE(page().click("main button", "Refresh"));
    EXPECT_TRUE(page().wait_for("document.querySelector('main').textContent.includes('dictation command Cancel')"))
        << page().run("return document.querySelector('main').innerText").dump();
    ASSERT_TRUE(page().invoke("update_settings", { { "patch", { { "debugMode", false } } } }).ok);
}

// Output of a program the user names is text from outside: shown as the characters
// it holds, markup included, with its two streams apart.
TEST_F(ProgramPage, AnAfterCommandsOutputShowsAsTextWithItsStreamsApart)
{
    ASSERT_TRUE(page().invoke("update_settings", { { "patch", { { "afterCommandEnabled", true } } } }).ok);
    page().run("window.__alerts = []; window.alert = (text) => window.__alerts.push(String(text));");
    ASSERT_TRUE(page().click("nav button", "Settings"));
    ASSERT_TRUE(page().click("main button[role=tab]", "Text output"));
    ASSERT_TRUE(page().wait_for("document.querySelector('input[aria-label=Command]') !== null"));
    ASSERT_TRUE(
        page().type("input[aria-label=Command]", fmt::format("printf '{}'; printf 'went wrong' >&2", kHostileText)));
    ASSERT_TRUE(page().click("main button", "Test"));
    ASSERT_TRUE(page().wait_for("document.querySelector('pre[aria-label=\"Error output\"]') !== null"))
        << page().run("return document.querySelector('main').innerText").dump();
    auto shown = page().run(R"js(return [document.querySelector("pre[aria-label=Output]")?.textContent,
                                         document.querySelector("pre[aria-label='Error output']")?.textContent,
                                         document.querySelectorAll("main img").length, window.__alerts.length])js");
    EXPECT_EQ(shown, json({ kHostileText, "went wrong", 0, 0 }));
    EXPECT_EQ(settings_on_disk()["after_command"], fmt::format("printf '{}'; printf 'went wrong' >&2", kHostileText));
    ASSERT_TRUE(
        page()
            .invoke("update_settings", { { "patch", { { "afterCommandEnabled", false }, { "afterCommand", "" } } } })
            .ok);
}

// What a user sees after dictating with the talk button: the text on Home and in
// History, a recording that plays, and a stored text written as markup shown as
// those characters, running nothing.
TEST_F(ProgramPage, ADictationShowsOnHomeAndInHistoryAndItsRecordingPlays)
{
    ASSERT_TRUE(page().record("transcription-done"));
    // An earlier dictation of the suite may be recorded already: this one comes after.
    auto earlier = page().recorded("transcription-done").size();
    page().run("window.__alerts = []; window.alert = (text) => window.__alerts.push(String(text));");
    ASSERT_TRUE(page().click("nav button", "Home"));
    ASSERT_TRUE(page().click("button[aria-label='Start dictation']"));
    ASSERT_TRUE(page().wait_for("document.querySelector(\"button[aria-label='Stop and type']\") !== null"));
    ASSERT_TRUE(page().click("button[aria-label='Stop and type']"));
    ASSERT_TRUE(page().wait_for("window.__recorded['transcription-done'].length > arguments[0]", earlier))
        << log_tail();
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

    // Starred from its row. After a reload of the page the star still shows: the
    // program stored it.
    auto before = stored_entry(id.get<std::int64_t>());
    ASSERT_TRUE(before.has_value());
    ASSERT_TRUE(before->audio_path.has_value());
    const fs::path recording = *before->audio_path;
    ASSERT_TRUE(fs::exists(recording));
    EXPECT_FALSE(before->starred);
    const std::string row = "document.querySelector(`audio[data-entry-id=\"${arguments[1]}\"]`)?.closest('li')";
    ASSERT_TRUE(click_found(row + "?.querySelector(\"button[aria-label='Star']\")", id));
    ASSERT_TRUE(page().wait_for("document.querySelector(`audio[data-entry-id=\"${arguments[0]}\"]`)?.closest('li')"
                                "?.querySelector(\"button[aria-label='Remove star']\") != null",
                                id));
    auto starred = stored_entry(id.get<std::int64_t>());
    ASSERT_TRUE(starred.has_value());
    EXPECT_TRUE(starred->starred);

    ASSERT_TRUE(reload_page()) << page().run("return document.body.innerText").dump();
    ASSERT_TRUE(page().click("nav button", "History"));
    // Only the dictation was starred: its row is the one row showing the star set.
    const std::string starred_rows = std::string(kHistoryRows)
                                     + ".filter((li) => li.querySelector(\"button[aria-label='Remove star']\"))";
    ASSERT_TRUE(page().wait_for(starred_rows + ".length === 1 && " + starred_rows
                                + "[0].querySelector('p').textContent === 'hey'"))
        << page().run("return document.querySelector('main').innerText").dump();
    auto rows = page().run("return " + std::string(kHistoryRows) + ".length").get<int>();

    // Deleted from its row: gone from History and from the store, its recording
    // gone from the disk.
    ASSERT_TRUE(click_found(starred_rows + "[0]?.querySelector(\"button[aria-label='Delete']\")"));
    ASSERT_TRUE(page().wait_for(
        starred_rows + ".length === 0 && " + std::string(kHistoryRows) + ".length === arguments[0]", rows - 1))
        << page().run("return document.querySelector('main').innerText").dump();
    EXPECT_FALSE(stored_entry(id.get<std::int64_t>()).has_value());
    EXPECT_FALSE(fs::exists(recording));
}

// A sound file dropped on History (the view's own path; the picker's dialog leads
// to the same call) is transcribed into an entry that shows there. Deleting that
// entry leaves the user's file alone: it is not the program's recording.
TEST_F(ProgramPage, AnAudioFileDroppedOnHistoryBecomesAnEntryAndTheFileStaysTheUsers)
{
    const fs::path file = sandbox().data().parent_path() / "spoken words.wav";
    fs::copy_file(TOBRIN_SPEECH_SAMPLE, file, fs::copy_options::overwrite_existing);
    const auto entries_before = stored_entries().size();

    ASSERT_TRUE(page().click("nav button", "History"));
    ASSERT_TRUE(page().wait_for(std::string(kHistoryRows) + ".length > 0"))
        << page().run("return document.querySelector('main').innerText").dump();
    auto rows = page().run("return " + std::string(kHistoryRows) + ".length").get<int>();
    // The view subscribed to drops on showing; a later subscription answers after it.
    ASSERT_TRUE(page().record("tobrin://drag-drop"));
    page().run(
        "window.__TOBRIN__.__deliver('tobrin://drag-drop', JSON.stringify(arguments[0]))",
        { json { { "type", "drop" }, { "paths", { file.string() } }, { "position", { { "x", 5 }, { "y", 5 } } } } });
    ASSERT_TRUE(page().wait_for("window.__recorded['tobrin://drag-drop'].length === 1"));
    ASSERT_TRUE(page().wait_for("document.querySelector('main').textContent.includes('Transcribing spoken words.wav')"))
        << page().run("return document.querySelector('main').innerText").dump();
    ASSERT_TRUE(page().wait_for(std::string(kHistoryRows) + ".length === arguments[0]", rows + 1))
        << page().run("return document.body.innerText").dump() << "\n"
        << log_tail();
    EXPECT_TRUE(page().wait_for("document.body.textContent.includes('File transcribed')"))
        << page().run("return document.body.innerText").dump();

    auto entries = stored_entries();
    ASSERT_EQ(entries.size(), entries_before + 1);
    const auto& entry = entries.front();
    EXPECT_EQ(entry.text, "hey");
    EXPECT_EQ(entry.source, tobrin::store::EntrySource::File);
    EXPECT_EQ(entry.audio_path, std::optional<fs::path>(file));
    EXPECT_EQ(entry.duration_ms, 11000u);
    EXPECT_EQ(page().run("return " + std::string(kHistoryRows) + "[0].querySelector('p').textContent"), "hey");

    ASSERT_TRUE(click_found(std::string(kHistoryRows) + "[0]?.querySelector(\"button[aria-label='Delete']\")"));
    ASSERT_TRUE(page().wait_for(std::string(kHistoryRows) + ".length === arguments[0]", rows));
    EXPECT_FALSE(stored_entry(entry.id).has_value());
    EXPECT_TRUE(fs::exists(file));
}

TEST_F(ProgramPage, AnApiKeyEnteredInTheSettingsLandsInTheKeyringAndIsRemoved)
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

// The Models view downloads from the loopback host, which holds the second half of
// the file back until the test lets it go. The user cancels half way, downloads
// again to the end (the file checked and marked on disk), uses the model and
// deletes it.
TEST_F(ProgramPage, AModelIsCancelledHalfWayThenDownloadedUsedAndDeletedFromItsRow)
{
    const fs::path folder = sandbox().data() / "models" / kHostedModel;
    ASSERT_TRUE(page().record("model-download-progress"));
    ASSERT_TRUE(page().click("nav button", "Models"));
    // The row is the widest element around the model's name that holds no other model.
    const std::string row = R"js((() => {
          const name = [...document.querySelectorAll("main h3")].find((h) => h.textContent === "Hosted test model");
          let card = name;
          while (card?.parentElement && card.parentElement.querySelectorAll("h3").length === 1)
            card = card.parentElement;
          return card ?? null;
        })())js";
    const std::string button = "[...(" + row
                               + "?.querySelectorAll('button') ?? [])].find((b) => b.textContent === arguments[1])";
    const std::string downloading = row + ".querySelector('[role=progressbar]') !== null && " + row
                                    + ".textContent.includes(' of ')";
    const std::string offered = row + ".querySelector('[role=progressbar]') === null && [..." + row
                                + ".querySelectorAll('button')].some((b) => b.textContent === arguments[0])";
    ASSERT_TRUE(page().wait_for(row + " !== null")) << page().run("return document.body.innerText").dump();

    ASSERT_TRUE(click_found(button, "Download"));
    ASSERT_TRUE(page().wait_for(downloading)) << page().run("return " + row + "?.innerText").dump() << "\n"
                                              << page().recorded("model-download-progress").dump() << "\n"
                                              << log_tail();
    ASSERT_TRUE(page().wait_for("window.__recorded['model-download-progress'].length > 0"));

    // Cancelled while the host holds the rest back: offered for download again,
    // nothing on disk claims to be the model.
    ASSERT_TRUE(click_found(row + "?.querySelector(\"button[aria-label='Cancel download']\")"));
    ASSERT_TRUE(page().wait_for(offered, "Download"))
        << page().run("return document.querySelector('main').innerText").dump();
    EXPECT_FALSE(fs::exists(folder / tobrin::engine::kReadyMarkerName));
    EXPECT_FALSE(fs::exists(folder / "model.bin"));

    // Again, this time to the end.
    auto progress_seen = page().recorded("model-download-progress").size();
    ASSERT_TRUE(click_found(button, "Download"));
    ASSERT_TRUE(page().wait_for(downloading)) << page().run("return document.querySelector('main').innerText").dump();
    ASSERT_TRUE(page().wait_for("window.__recorded['model-download-progress'].length > arguments[0]", progress_seen));
    host().open_gate();
    ASSERT_TRUE(page().wait_for(offered, "Use"))
        << page().run("return document.querySelector('main').innerText").dump();
    EXPECT_TRUE(fs::exists(folder / tobrin::engine::kReadyMarkerName));
    EXPECT_EQ(file_bytes(folder / "model.bin"), file_bytes(TOBRIN_TINY_WHISPER_BRIEF));
    auto requests = host().requests();
    ASSERT_GE(requests.size(), 2u);
    for (const auto& request : requests)
        EXPECT_EQ(request.path, "/mirror/" + std::string(kHostedModel) + "/model.bin");

    // Used: the selection is the one on disk.
    ASSERT_TRUE(click_found(button, "Use"));
    ASSERT_TRUE(page().wait_for(row + ".textContent.includes('In use')"))
        << page().run("return document.querySelector('main').innerText").dump();
    EXPECT_EQ(settings_on_disk()["selected_model_id"], kHostedModel);

    // Deleted: its folder goes, the row offers the download again, and the selection
    // of it is cleared.
    ASSERT_TRUE(click_found(row + "?.querySelector(\"button[aria-label='Delete model']\")"));
    ASSERT_TRUE(page().wait_for(offered, "Download"))
        << page().run("return document.querySelector('main').innerText").dump();
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_TRUE(settings_on_disk().value("selected_model_id", json()).is_null()) << settings_on_disk().dump();
    ASSERT_TRUE(page().invoke("update_settings", { { "patch", { { "modelId", kTinyWhisper } } } }).ok);
}

} // namespace
