// The import run end to end on a real settings file and history database: what it
// takes over, what it reports, what a later start does, and each refusal and partial
// case.

#include "app/mossline/import_run.h"
#include "mossline_harness.h"
#include "tobrin-base/testing/log_capture.h"
#include "tobrin-store/history_store_state.h"
#include "tobrin-store/settings_file.h"

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <thread>

using namespace tobrin::app;
using tobrin::base::LogLevel;
using tobrin::store::Trigger;
using tobrin::testing::ImportHarness;
using tobrin::testing::LogCapture;
using tobrin::testing::write_text;

namespace {

bool import_logged(const LogCapture& logs, LogLevel level, std::string_view message)
{
    for (const auto& record : logs.records()) {
        if (record.level == level && record.target == "tobrin_lib::mossline" && record.message == message)
            return true;
    }
    return false;
}

std::size_t count_logged_starting(const LogCapture& logs, std::string_view start)
{
    std::size_t count = 0;
    for (const auto& record : logs.records())
        count += record.message.starts_with(start) ? 1 : 0;
    return count;
}

const std::vector<std::string> kAllPaths = { "shortcut.trigger", "shortcut.hold_delay_ms",
                                             "spoken_languages", "microphone_id",
                                             "gemini_model",     "cleanup.custom_prompts",
                                             "engine_mode",      "cleanup" };

// The earlier product with every setting, three keys sealed for this user, and a
// thousand dictations.
void leave_full_traces(ImportHarness& h, bool positional)
{
    auto config = tobrin::testing::full_config(tobrin::testing::sealed_key(*h.protection, "sk-gemini-1"),
                                               tobrin::testing::sealed_key(*h.protection, "sk-ant-2"), "sk-openai-3");
    h.traces.write_config(positional ? tobrin::testing::positional(config).dump() : config.dump(2));
    nlohmann::json history { { "entries", tobrin::testing::history_entries(1000) } };
    h.traces.write_history(positional ? nlohmann::json::array({ history["entries"] }).dump() : history.dump());
    h.traces.install();
}

} // namespace

TEST(MosslineImportRun, TakesEverythingOverOnceAndLaterStartsOnlyRereadTheReport)
{
    for (bool positional : { false, true }) {
        SCOPED_TRACE(positional ? "positional files" : "object files");
        ImportHarness h;
        leave_full_traces(h, positional);
        LogCapture logs;

        EXPECT_EQ(h.run(), ImportOutcome::Complete);

        auto settings = h.test.core->snapshot_settings();
        EXPECT_TRUE(settings.mossline_import_done);
        EXPECT_EQ(settings.shortcut.trigger, Trigger::combo({ "RightCtrl" }, "Space"));
        EXPECT_EQ(settings.shortcut.hold_delay_ms, 450u);
        EXPECT_EQ(settings.spoken_languages, std::vector<std::string> { "ar" });
        EXPECT_EQ(settings.microphone_id, "pulse:alsa_input.usb-desk");
        EXPECT_EQ(settings.gemini_model, "gemini-2.5-pro");
        EXPECT_EQ(settings.engine_mode, tobrin::store::EngineMode::Gemini);
        EXPECT_TRUE(settings.cleanup.enabled);
        EXPECT_EQ(settings.cleanup.provider, tobrin::store::CleanupProvider::Anthropic);
        EXPECT_EQ(settings.cleanup.prompt_id, "mossline");
        // What was saved is what runs.
        auto on_disk = tobrin::store::load_settings(h.test.folder.path());
        EXPECT_EQ(on_disk, settings);

        EXPECT_EQ(h.stored_key("gemini"), "sk-gemini-1");
        EXPECT_EQ(h.stored_key("anthropic"), "sk-ant-2");
        EXPECT_EQ(h.stored_key("openai"), "sk-openai-3");
        EXPECT_EQ(h.history().size(), 1000u);

        std::regex report(
            R"(\{"historyImported":1000,"importedAt":[1-9][0-9]*,"keysImported":3,"outcome":"complete","settings":\["shortcut.trigger","shortcut.hold_delay_ms","spoken_languages","microphone_id","gemini_model","cleanup.custom_prompts","engine_mode","cleanup"\]\})");
        EXPECT_TRUE(std::regex_match(h.report(), report)) << h.report();
        EXPECT_EQ(h.test.core->mossline_import(), (MosslineImportState { kAllPaths, 1000, 3, true, false }));
        auto events = h.test.events->take_all();
        EXPECT_EQ(std::ranges::count_if(events, [](const auto& e) { return e.event == "history-changed"; }), 1);

        EXPECT_TRUE(import_logged(logs, LogLevel::Info, "Mossline found in " + h.traces.data_folder().string()));
        EXPECT_TRUE(import_logged(
            logs, LogLevel::Info,
            "Mossline imported: 1000 history entries (0 skipped), 3 keys, settings [\"shortcut.trigger\", "
            "\"shortcut.hold_delay_ms\", \"spoken_languages\", \"microphone_id\", \"gemini_model\", "
            "\"cleanup.custom_prompts\", \"engine_mode\", \"cleanup\"]"));
        for (const auto& record : logs.records())
            EXPECT_EQ(record.message.find("sk-"), std::string::npos) << "a key reached the log: " << record.message;

        // A later start: the import is not run again, only the report is reread.
        h.plant_key("gemini", "sk-set-later");
        h.test.core->update_mossline_import([](MosslineImportState& state) { state = {}; });
        const int saves = h.host->saves;
        EXPECT_EQ(h.run(), ImportOutcome::Complete);
        EXPECT_EQ(h.host->saves, saves);
        EXPECT_EQ(h.stored_key("gemini"), "sk-set-later");
        EXPECT_EQ(h.history().size(), 1000u);
        EXPECT_EQ(h.test.core->mossline_import(), (MosslineImportState { kAllPaths, 1000, 3, false, false }));
    }
}

// The first run fails part-way with two batches committed; the run that finishes the
// import counts everything it brought over, not only the rows it added itself.
TEST(MosslineImportRun, FinishingAnInterruptedImportCountsTheWholeHistory)
{
    ImportHarness h;
    h.traces.write_history(nlohmann::json { { "entries", tobrin::testing::history_entries(2500) } }.dump());
    h.traces.install();
    auto trigger = [&](std::string_view sql) {
        with_database(h.test.core->history(), [&](tobrin::store::Database& db) {
            ASSERT_TRUE(db.execute_batch(std::string(sql)).has_value());
        });
    };
    trigger("CREATE TRIGGER refuse_late BEFORE INSERT ON entries WHEN NEW.text = 'dictation number 2400' "
            "BEGIN SELECT RAISE(ABORT, 'disk I/O error'); END;");
    EXPECT_EQ(h.run(), ImportOutcome::Failed);
    EXPECT_EQ(h.history().size(), 2000u);

    trigger("DROP TRIGGER refuse_late");
    LogCapture logs;
    EXPECT_EQ(h.run(), ImportOutcome::Complete);
    EXPECT_EQ(h.history().size(), 2500u);
    EXPECT_NE(h.report().find("\"historyImported\":2500,"), std::string::npos) << h.report();
    EXPECT_EQ(h.test.core->mossline_import().history_imported, 2500u);
    // The log tells what this run did itself.
    EXPECT_EQ(count_logged_starting(logs, "Mossline imported: 500 history entries (2000 skipped)"), 1u);
}

// The page shows the import's progress from a report after each batch, the last one at
// the total; "history-changed" ends it, also when a failure stopped the import after
// some batches were committed.
TEST(MosslineImportRun, ReportsEachBatchUpToTheTotalThenTheChange)
{
    struct Case {
        std::string_view name;
        std::string_view refused_text; // an entry the database refuses, or none
        ImportOutcome outcome;
        std::vector<std::string> progress;
    };
    const Case cases[] = {
        { "whole",
          "",
          ImportOutcome::Complete,
          { R"({"operation":"import","done":1000,"total":2500})", R"({"operation":"import","done":2000,"total":2500})",
            R"({"operation":"import","done":2500,"total":2500})" } },
        { "stopped in its third batch",
          "dictation number 2400",
          ImportOutcome::Failed,
          { R"({"operation":"import","done":1000,"total":2500})",
            R"({"operation":"import","done":2000,"total":2500})" } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ImportHarness h;
        h.traces.write_history(nlohmann::json { { "entries", tobrin::testing::history_entries(2500) } }.dump());
        h.traces.install();
        if (!c.refused_text.empty())
            with_database(h.test.core->history(), [&](tobrin::store::Database& db) {
                ASSERT_TRUE(db.execute_batch(fmt::format("CREATE TRIGGER refuse BEFORE INSERT ON entries WHEN "
                                                         "NEW.text = '{}' BEGIN SELECT RAISE(ABORT, 'disk I/O "
                                                         "error'); END;",
                                                         c.refused_text))
                                .has_value());
            });
        EXPECT_EQ(h.run(), c.outcome);

        std::vector<std::string> progress;
        std::vector<std::string> order;
        for (const auto& event : h.test.events->take_all()) {
            if (event.event == "history-progress")
                progress.push_back(event.payload);
            if (event.event == "history-progress" || event.event == "history-changed")
                order.push_back(event.event);
        }
        EXPECT_EQ(progress, c.progress);
        ASSERT_FALSE(order.empty());
        EXPECT_EQ(order.back(), "history-changed");
        EXPECT_EQ(std::ranges::count(order, std::string("history-changed")), 1);
    }
}

// A key the user has since set in Tobrin is theirs: it is never overwritten, and keeping
// it does not make the import partial.
TEST(MosslineImportRun, NeverOverwritesAKeyTheUserHasSet)
{
    ImportHarness h;
    h.traces.write_config(R"({"gemini_api_key":"sk-from-mossline","openai_api_key":"sk-openai"})");
    h.plant_key("gemini", "sk-mine");

    EXPECT_EQ(h.run(), ImportOutcome::Complete);
    EXPECT_EQ(h.stored_key("gemini"), "sk-mine");
    EXPECT_EQ(h.stored_key("openai"), "sk-openai");
    EXPECT_NE(h.report().find("\"keysImported\":1,"), std::string::npos) << h.report();
}

TEST(MosslineImportRun, RefusesAndPartialCases)
{
    struct Case {
        std::string_view name;
        std::function<void(ImportHarness&)> arrange;
        ImportOutcome outcome;
        bool done;            // the import is marked done in settings.json
        bool report;          // a report is written
        std::string_view log; // a WARN record that must be there
    };
    const Case cases[] = {
        { "nothing of the earlier product", [](ImportHarness&) {}, ImportOutcome::NotFound, false, false, "" },
        { "only an install folder: nothing to read, still complete", [](ImportHarness& h) { h.traces.install(); },
          ImportOutcome::Complete, true, true, "" },
        { "a settings file that is not JSON",
          [](ImportHarness& h) {
              h.traces.write_config("{\"mode\":");
              h.traces.write_history(R"({"entries":[{"text":"a","timestamp":1}]})");
          },
          ImportOutcome::Partial, true, true, "Mossline import: Could not read Mossline settings: invalid JSON: " },
        { "a history file with a null text",
          [](ImportHarness& h) {
              h.traces.write_config(R"({"openai_api_key":"sk-o"})");
              h.traces.write_history(R"({"entries":[{"text":null}]})");
          },
          ImportOutcome::Partial, true, true, "Mossline import: Could not read Mossline history: invalid JSON: " },
        { "a settings file with a key given twice",
          [](ImportHarness& h) { h.traces.write_config(R"({"mode":"gemini","mode":"openai"})"); },
          ImportOutcome::Partial, true, true, "Mossline import: Could not read Mossline settings: invalid JSON: " },
        { "a key the keyring refuses",
          [](ImportHarness& h) {
              h.traces.write_config(R"({"gemini_api_key":"sk-g","claude_api_key":"sk-c"})");
              h.keyring->refused = { "anthropic" };
          },
          ImportOutcome::Partial, true, true, "Mossline anthropic key not stored: " },
        { "a sealed key while the keyring is locked",
          [](ImportHarness& h) {
              h.traces.write_config(
                  nlohmann::json { { "gemini_api_key", tobrin::testing::sealed_key(*h.protection, "sk-g") } }.dump());
              h.protection->fail_with(tobrin::platform::DataProtectionError {
                  tobrin::platform::DataProtectionErrorKind::Unavailable, "locked" });
          },
          ImportOutcome::Partial, true, true,
          "Mossline import: The Mossline gemini API key was not imported: the keyring holding its protection key "
          "cannot be reached" },
        { "a key sealed for someone else costs only its note",
          [](ImportHarness& h) {
              tobrin::platform::FakeDataProtection other("other");
              h.traces.write_config(
                  nlohmann::json { { "claude_api_key", tobrin::testing::sealed_key(other, "sk-c") } }.dump());
          },
          ImportOutcome::Complete, true, true,
          "Mossline import: The Mossline anthropic API key was not imported: it is encrypted for another user or "
          "computer" },
        { "the settings cannot be saved",
          [](ImportHarness& h) {
              h.traces.write_config(R"({"openai_api_key":"sk-o"})");
              h.host->save_failure = "file error: disk full";
          },
          ImportOutcome::Failed, false, false, "saving imported settings: file error: disk full" },
        { "the history database fails",
          [](ImportHarness& h) {
              h.traces.write_config(R"({"openai_api_key":"sk-o","mode":"openai"})");
              h.traces.write_history(R"({"entries":[{"text":"a","timestamp":1}]})");
              with_database(h.test.core->history(), [](tobrin::store::Database& db) {
                  (void)db.execute_batch("CREATE TRIGGER refuse BEFORE INSERT ON entries BEGIN "
                                         "SELECT RAISE(ABORT, 'disk I/O error'); END;");
              });
          },
          ImportOutcome::Failed, false, false, "Mossline import failed: database error: " },
    };
    // Keys are stored once the data import succeeded, before the settings are saved; a
    // failed save leaves them, and the next start finds them already set.
    const std::map<std::string_view, std::optional<std::string>> openai_key = {
        { "the settings cannot be saved", "sk-o" },
        { "the history database fails", std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ImportHarness h;
        c.arrange(h);
        LogCapture logs;
        EXPECT_EQ(h.run(), c.outcome);
        EXPECT_EQ(h.test.core->snapshot_settings().mossline_import_done, c.done);
        EXPECT_EQ(tobrin::store::load_settings(h.test.folder.path()).mossline_import_done, c.done);
        EXPECT_EQ(std::filesystem::exists(h.test.folder / "mossline-import.json"), c.report);
        if (c.report) {
            std::string word = c.outcome == ImportOutcome::Complete ? "\"outcome\":\"complete\""
                                                                    : "\"outcome\":\"partial\"";
            EXPECT_NE(h.report().find(word), std::string::npos) << h.report();
        }
        if (!c.done) {
            EXPECT_EQ(h.test.core->mossline_import(), MosslineImportState {});
        }
        if (auto key = openai_key.find(c.name); key != openai_key.end()) {
            EXPECT_EQ(h.stored_key("openai"), key->second);
        }
        if (!c.log.empty()) {
            EXPECT_EQ(count_logged_starting(logs, c.log), 1u) << c.log;
        }
    }
}

// A partial import must stay partial: a later start reads the outcome back from the
// report instead of taking "done" for "complete".
TEST(MosslineImportRun, ALaterStartReportsTheOutcomeThatWasRecorded)
{
    ImportHarness h;
    h.traces.write_config(R"({"gemini_api_key":"sk-g"})");
    h.traces.write_history("not json");
    ASSERT_EQ(h.run(), ImportOutcome::Partial);
    EXPECT_EQ(h.run(), ImportOutcome::Partial);

    struct Case {
        std::string_view name;
        std::optional<std::string> report; // none: no file
        ImportOutcome outcome;
        MosslineImportState state;
    };
    const MosslineImportState untouched { { "kept" }, 7, 7, false, false };
    const Case cases[] = {
        { "no report", std::nullopt, ImportOutcome::Partial, untouched },
        { "a report without an outcome",
          R"({"historyImported":3,"keysImported":1,"settings":["cleanup"]})",
          ImportOutcome::Partial,
          { { "cleanup" }, 3, 1, false, false } },
        { "values of the wrong form",
          R"({"historyImported":-3,"keysImported":2.5,"settings":"cleanup","outcome":"complete"})",
          ImportOutcome::Complete,
          { {}, 0, 0, false, false } },
        { "a number among the paths",
          R"({"settings":["cleanup",1],"outcome":"partial"})",
          ImportOutcome::Partial,
          { {}, 0, 0, false, false } },
        { "an array", R"([1,2,3])", ImportOutcome::Partial, { {}, 0, 0, false, false } },
        { "not JSON", "{", ImportOutcome::Partial, untouched },
        { "an outcome in capitals", R"({"outcome":"Complete"})", ImportOutcome::Partial, { {}, 0, 0, false, false } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(h.test.folder / "mossline-import.json");
        if (c.report)
            write_text(h.test.folder / "mossline-import.json", *c.report);
        h.test.core->update_mossline_import([&](MosslineImportState& state) { state = untouched; });
        EXPECT_EQ(h.run(), c.outcome);
        EXPECT_EQ(h.test.core->mossline_import(), c.state);
    }
}

TEST(MosslineImportRun, ACustomDataFolderImportsOnlyWhenAskedExactly)
{
    const std::pair<std::optional<std::string>, ImportOutcome> cases[] = {
        { std::nullopt, ImportOutcome::NotFound }, { "true", ImportOutcome::NotFound },
        { " 1", ImportOutcome::NotFound },         { "01", ImportOutcome::NotFound },
        { "1", ImportOutcome::Complete },
    };
    for (const auto& [value, outcome] : cases) {
        SCOPED_TRACE(value.value_or("<unset>"));
        ImportHarness h;
        h.custom_data_folder = true;
        h.traces.set("TOBRIN_MOSSLINE_IMPORT", value);
        h.traces.write_config(R"({"mode":"openai"})");
        LogCapture logs;
        EXPECT_EQ(h.run(), outcome);
        EXPECT_EQ(import_logged(logs, LogLevel::Info, "Mossline import skipped: custom data folder"),
                  outcome == ImportOutcome::NotFound);
        EXPECT_EQ(std::filesystem::exists(h.test.folder / "mossline-import.json"), outcome == ImportOutcome::Complete);
    }
}

// The report is replaced whole or not at all: when the new one cannot be written the
// one before is still there, not a truncated file.
TEST(MosslineImportRun, AReportThatCannotBeWrittenLeavesTheOldOneWhole)
{
    ImportHarness h;
    const std::string old_report =
        R"({"historyImported":4,"importedAt":1,"keysImported":0,"outcome":"partial","settings":[]})";
    write_text(h.test.folder / "mossline-import.json", old_report);
    std::filesystem::create_directories(h.test.folder / "mossline-import.json.tmp");
    h.traces.write_config(R"({"mode":"openai"})");
    LogCapture logs;

    EXPECT_EQ(h.run(), ImportOutcome::Complete);
    EXPECT_EQ(h.report(), old_report);
    EXPECT_EQ(count_logged_starting(logs, "mossline-import.json: "), 1u);
    EXPECT_TRUE(h.test.core->snapshot_settings().mossline_import_done);
}

// The start-up run and a run for a second launch may overlap: one imports, the other
// waits and rereads.
TEST(MosslineImportRun, TwoRunsAtOnceImportOnce)
{
    ImportHarness h;
    leave_full_traces(h, false);
    LogCapture logs;
    ImportOutcome first = ImportOutcome::Failed;
    ImportOutcome second = ImportOutcome::Failed;
    std::thread a([&] { first = h.run(); });
    std::thread b([&] { second = h.run(); });
    a.join();
    b.join();
    EXPECT_EQ(first, ImportOutcome::Complete);
    EXPECT_EQ(second, ImportOutcome::Complete);
    EXPECT_EQ(count_logged_starting(logs, "Mossline imported: "), 1u);
    EXPECT_EQ(h.host->saves, 1);
    EXPECT_EQ(h.history().size(), 1000u);
}
