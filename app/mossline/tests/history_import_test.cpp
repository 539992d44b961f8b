// The earlier product's dictations copied into a real history database.

#include "app/mossline/history_import.h"
#include "mossline_fixture.h"
#include "tobrin-store/history_store_state.h"

#include <gtest/gtest.h>

#include <limits>

using namespace tobrin::app;
using tobrin::store::Database;
using tobrin::store::EngineMode;
using tobrin::store::HistoryEntry;
using tobrin::store::HistoryStore;
using tobrin::testing::TempFolder;
using tobrin::testing::write_text;

namespace {

struct History {
    TempFolder folder;
    HistoryStore store = std::move(*tobrin::store::open_history_store(folder.path()));
    std::filesystem::path file = folder / "history.json";

    std::expected<HistoryImport, tobrin::store::StoreError> import(std::string_view text)
    {
        write_text(file, text);
        return import_mossline_history(file, store);
    }

    // Oldest first, as inserted.
    std::vector<HistoryEntry> rows()
    {
        auto page = store.list_entries({ .limit = 10000 });
        EXPECT_TRUE(page.has_value());
        std::vector<HistoryEntry> entries = page ? page->entries : std::vector<HistoryEntry> {};
        std::ranges::reverse(entries);
        return entries;
    }
};

} // namespace

TEST(MosslineHistory, InsertsInTimeOrderOnceWithTheEngineOfEachMode)
{
    History history;
    auto imported = history.import(R"({"entries":[
        {"text":" third ","mode":"openai","timestamp":300},
        {"text":"first","mode":"claude","timestamp":100},
        {"text":"second","mode":"Gemini","timestamp":200},
        {"text":"   ","mode":"gemini","timestamp":50},
        {"text":"first ","mode":"gemini","timestamp":100},
        {"text":"huge","mode":"gemini","timestamp":9223372036854775807},
        {"text":"tiny","mode":"local","timestamp":-9223372036854775808}
    ]})");
    ASSERT_TRUE(imported.has_value()) << imported.error().message();
    EXPECT_EQ(imported->imported, 5u);
    EXPECT_EQ(imported->skipped, 2u) << "the blank entry and the second 'first'";
    EXPECT_TRUE(imported->notes.empty());

    struct Row {
        std::int64_t created_at;
        std::string text;
        EngineMode engine;
        bool operator==(const Row&) const = default;
    };
    std::vector<Row> rows;
    for (const auto& entry : history.rows()) {
        rows.push_back({ entry.created_at, entry.text, entry.engine });
        EXPECT_EQ(entry.duration_ms, 0u);
        EXPECT_EQ(entry.audio_path, std::nullopt);
        EXPECT_EQ(entry.source, tobrin::store::EntrySource::Dictation);
    }
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
    EXPECT_EQ(rows, (std::vector<Row> {
                        { kMin, "tiny", EngineMode::Local },
                        { 100000, "first", EngineMode::Gemini },
                        { 200000, "second", EngineMode::Local },
                        { 300000, "third", EngineMode::Local },
                        { kMax, "huge", EngineMode::Gemini },
                    }));

    // Again over the same file: nothing new, every non-blank entry skipped.
    auto again = import_mossline_history(history.file, history.store);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->imported, 0u);
    EXPECT_EQ(again->skipped, 7u);
    EXPECT_EQ(history.rows().size(), 5u);
}

TEST(MosslineHistory, AThousandEntriesAndAnEmptyList)
{
    History history;
    nlohmann::json file { { "entries", tobrin::testing::history_entries(1000) } };
    auto imported = history.import(file.dump());
    ASSERT_TRUE(imported.has_value()) << imported.error().message();
    EXPECT_EQ(imported->imported, 1000u);
    auto rows = history.rows();
    ASSERT_EQ(rows.size(), 1000u);
    EXPECT_EQ(rows.front().text, "dictation number 0");
    EXPECT_EQ(rows.back().created_at, (1'700'000'000 + 999 * 60) * 1000LL);
    EXPECT_EQ(rows.back().word_count, 3u);

    History empty;
    auto none = empty.import(R"({"entries":[]})");
    ASSERT_TRUE(none.has_value());
    EXPECT_EQ(none->imported, 0u);
    EXPECT_EQ(none->skipped, 0u);
    EXPECT_EQ(none->read_failures, 0u);
    EXPECT_TRUE(none->notes.empty());
}

TEST(MosslineHistory, AFileThatFailsGivesANoteAndNoRows)
{
    const std::pair<std::string_view, std::string_view> cases[] = {
        { R"({"entries":[{"text":"kept?","timestamp":1},{"text":null}]})", "invalid JSON: " },
        { "\xEF\xBB\xBF{\"entries\":[]}", "invalid JSON: " },
        { "{\"entries\":[{\"text\":\"\xFF\"}]}", "file error: stream did not contain valid UTF-8" },
    };
    for (const auto& [text, message] : cases) {
        SCOPED_TRACE(text);
        History history;
        auto imported = history.import(text);
        ASSERT_TRUE(imported.has_value());
        EXPECT_EQ(imported->read_failures, 1u);
        ASSERT_EQ(imported->notes.size(), 1u);
        EXPECT_TRUE(
            imported->notes[0].starts_with(std::string("Could not read Mossline history: ") + std::string(message)))
            << imported->notes[0];
        EXPECT_TRUE(history.rows().empty());
    }
}

// A database that fails part-way: the import stops with the error, the failing batch
// (here the whole file) is rolled back whole, and a later import completes it.
TEST(MosslineHistory, ADatabaseFailureStopsTheImportAndARetryCompletesIt)
{
    History history;
    with_database(history.store, [](Database& db) {
        auto made = db.execute_batch(
            "CREATE TRIGGER refuse_third BEFORE INSERT ON entries "
            "WHEN NEW.text = 'dictation number 2' BEGIN SELECT RAISE(ABORT, 'disk full'); END;");
        ASSERT_TRUE(made.has_value());
    });
    nlohmann::json file { { "entries", tobrin::testing::history_entries(5) } };
    auto imported = history.import(file.dump());
    ASSERT_FALSE(imported.has_value());
    EXPECT_EQ(imported.error().kind(), tobrin::store::StoreErrorKind::Db);
    EXPECT_EQ(history.rows().size(), 0u);

    with_database(history.store,
                  [](Database& db) { ASSERT_TRUE(db.execute_batch("DROP TRIGGER refuse_third").has_value()); });
    auto retried = import_mossline_history(history.file, history.store);
    ASSERT_TRUE(retried.has_value());
    EXPECT_EQ(retried->imported, 5u);
    EXPECT_EQ(retried->skipped, 0u);
    EXPECT_EQ(history.rows().size(), 5u);
}
