// The history's listing takes shortcuts (a trigram index, a count without a filter, an
// index of the starred entries); these tests hold every shortcut to the plain statements
// a listing is defined by, on entries and searches chosen to trip a shortcut up.

#include "tobrin-base/testing/temp_folder.h"
#include "tobrin-base/unicode_text.h"
#include "tobrin-store/history_search.h"
#include "tobrin-store/history_store.h"
#include "tobrin-store/history_store_state.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <map>
#include <thread>

using namespace tobrin::store;
using tobrin::testing::TempFolder;
namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kSearchNow = 1'700'000'000'000;

// What a listing must give: the count and page statements as they stand, with no index
// to help them. Errors stay errors.
std::expected<std::pair<std::int64_t, std::vector<std::int64_t>>, StoreError> plain_listing(Database& db,
                                                                                            const HistoryQuery& query)
{
    std::optional<std::string> pattern;
    if (query.search) {
        std::string_view trimmed = tobrin::base::trim_unicode_white_space(*query.search);
        if (!trimmed.empty()) {
            pattern = "%";
            for (char c : trimmed) {
                if (c == '\\' || c == '%' || c == '_')
                    *pattern += '\\';
                *pattern += c;
            }
            *pattern += '%';
        }
    }
    const std::string filter =
        "(?1 IS NULL OR text LIKE ?1 ESCAPE '\\' OR raw_text LIKE ?1 ESCAPE '\\') AND (?2 = 0 OR starred = 1)";
    SqlValue search = pattern ? SqlValue(std::string_view(*pattern)) : SqlValue(nullptr);
    std::int64_t starred = query.starred_only ? 1 : 0;
    auto total = db.query_int64("SELECT COUNT(*) FROM entries NOT INDEXED WHERE " + filter, { search, starred });
    if (!total)
        return std::unexpected(total.error());
    auto page = db.prepare("SELECT id FROM entries NOT INDEXED WHERE " + filter
                           + " ORDER BY created_at DESC, id DESC LIMIT ?3 OFFSET ?4");
    if (!page)
        return std::unexpected(page.error());
    EXPECT_TRUE(page->bind({ search, starred, std::int64_t { query.limit }, std::int64_t { query.offset } }));
    std::vector<std::int64_t> ids;
    while (true) {
        auto row = page->step();
        if (!row)
            return std::unexpected(row.error());
        if (!*row)
            break;
        ids.push_back(page->column_int64(0).value());
    }
    return std::pair { *total, ids };
}

std::string printable(std::string_view bytes)
{
    std::string out;
    for (unsigned char c : bytes)
        out += (c < 0x20 || c == 0x7F) ? fmt::format("\\x{:02X}", c) : std::string(1, static_cast<char>(c));
    return out;
}

struct Row {
    std::string text;
    std::optional<std::string> raw_text {};
    bool starred { false };
};

using namespace std::string_literals;

// Entries a shortcut could get wrong: case outside ASCII (which LIKE compares exactly
// and the index folds), wildcard and quote characters, ill-formed UTF-8, a NUL, text
// found only in raw_text, starred ones, and a common word in a third of them (where the
// index is not worth asking).
std::vector<Row> tricky_rows()
{
    std::vector<Row> rows = {
        { "Café au lait" },
        { "CAFÉ AU LAIT", {}, true },
        { "été ÉTÉ Été" },
        { "straße" },
        { "STRASSE" },
        { "Kelvin sign \u212A and k" },
        { "İstanbul" },
        { "istanbul" },
        { "ΣΊΣΥΦΟΣ σίσυφος" },
        { "\uFB01le ligature" },
        { "get 50%_off\\ deal" },
        { "50% off" },
        { "50_off" },
        { "a_b a%b" },
        { "back\\slash" },
        { "it's o'clock" },
        { "say \"hi\" now", {}, true },
        { "\"\"\"" },
        { "日本語のテキスト" },
        { "本語" },
        { "emoji 🎉🎉 party" },
        { "tab\there", "new\nline" },
        { "ab" },
        { "a" },
        { "Ab" },
        { "ABC" },
        { "abc def", {}, true },
        { "bad \xC3 byte" },
        { "over\xC0\x80long" },
        { "cut \xE2\x82" },
        { "nul\0inside text"s },
        { "cleaned words", "raw only zebra", true },
        { "cleaned again", "RAW ONLY ZEBRA" },
        { "x" },
        { "" },
    };
    // A word in many entries, and one in a few more than a page.
    for (int i = 0; i < 20; ++i)
        rows.push_back({ fmt::format("the meeting notes number {}", i), {}, i % 5 == 0 });
    for (int i = 0; i < 12; ++i)
        rows.push_back({ fmt::format("send the invoice {}", i),
                         i % 2 == 0 ? std::optional<std::string>("Invoice raw") : std::nullopt });
    return rows;
}

const std::vector<std::optional<std::string>>& tricky_searches()
{
    static const std::vector<std::optional<std::string>> searches = {
        std::nullopt,
        "",
        "   ",
        "\t\n\xC2\xA0",
        // one and two characters
        "a",
        "A",
        "x",
        "ab",
        "AB",
        "é",
        "É",
        "ét",
        "%",
        "_",
        "\\",
        "'",
        "\"",
        "🎉",
        "日本",
        // case: LIKE folds ASCII letters only
        "abc",
        "ABC",
        "été",
        "ÉTÉ",
        "Été",
        "café",
        "CAFÉ",
        "Cafe",
        "straße",
        "STRASSE",
        "strasse",
        "\u212A and",
        "k and",
        "K AND",
        "istanbul",
        "İstanbul",
        "İST",
        "σίσυφος",
        "ΣΊΣΥΦΟΣ",
        "ΣΊΣ",
        "\uFB01le",
        "file",
        "FILE",
        // wildcards, escapes and quotes match only themselves
        "50%",
        "%%",
        "__",
        "a_b",
        "a%b",
        "50%_off\\",
        " 50%_off\\ ",
        "back\\slash",
        "\\sl",
        "o'clock",
        "'s o",
        "\"hi\"",
        "say \"hi",
        "\"\"\"",
        "\"\"",
        // other scripts and symbols
        "日本語",
        "本語の",
        "🎉🎉",
        "party 🎉",
        // common, middling and absent words; raw_text only
        "the",
        "THE",
        "meeting",
        "the meeting notes",
        "notes number 1",
        "invoice",
        "INVOICE",
        "send the",
        "zebra",
        "raw only",
        "nowhere at all",
        // control characters, ill-formed UTF-8 and a NUL, in the entries and in searches
        "tab\there",
        "new\nline",
        "\xC3",
        "bad \xC3 b",
        "\xC3 byte",
        "over\xC0\x80",
        "\xC0\x80long",
        "cut \xE2\x82",
        "\xEF\xBF\xBD",
        "nul\0ins"s,
        "\0"s,
        "inside",
    };
    return searches;
}

struct PageShape {
    bool starred_only;
    std::uint32_t limit;
    std::uint32_t offset;
};
// Offsets that land inside a run of equal times, and pages small enough that a short
// search is tried on the newest rows first (and found there, or not); pages nearer the
// oldest match than the newest, and a page running past the last one.
constexpr PageShape kShapes[] = {
    { false, 50, 0 }, { false, 3, 0 },   { false, 2, 3 },     { false, 4, 20 }, { false, 1, 0 },
    { false, 1, 1 },  { false, 2, 7 },   { false, 50, 1000 }, { false, 0, 0 },  { false, 3, 28 },
    { false, 5, 60 }, { false, 40, 10 }, { true, 50, 0 },     { true, 1, 1 },   { true, 2, 200 },
};

class HistorySearchTest : public ::testing::Test {
protected:
    HistoryStore open_store()
    {
        auto store = open_history_store(m_folder.path(), [] { return kSearchNow; });
        if (!store)
            throw std::runtime_error(std::string(store.error().message()));
        return std::move(*store);
    }

    // Later rows newer (as dictations are added), or older (as an import of an earlier
    // history adds them, newest first): ids then run against the listing's order.
    enum class Times { Rising, Falling };

    static void add_rows(HistoryStore& store, const std::vector<Row>& rows, Times times = Times::Rising)
    {
        std::int64_t at = kSearchNow - 1'000'000;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            NewHistoryEntry entry;
            entry.text = rows[i].text;
            entry.raw_text = rows[i].raw_text;
            auto step = static_cast<std::int64_t>(i / 3); // runs of equal times
            entry.created_at = times == Times::Rising ? at + step : at - step;
            auto stored = store.insert_entry(entry);
            ASSERT_TRUE(stored.has_value()) << stored.error().message();
            if (rows[i].starred)
                with_database(store, [&](Database& db) {
                    EXPECT_TRUE(db.execute("UPDATE entries SET starred = 1 WHERE id = ?1", { stored->id }));
                });
        }
    }

    // Every search in every page shape, against the plain statements.
    static void expect_plain_results(HistoryStore& store)
    {
        int checked = 0;
        for (const auto& search : tricky_searches()) {
            for (const auto& shape : kShapes) {
                HistoryQuery query { search, shape.starred_only, shape.limit, shape.offset };
                SCOPED_TRACE(fmt::format("search {} starred {} limit {} offset {}",
                                         search ? "\"" + printable(*search) + "\"" : "(none)", shape.starred_only,
                                         shape.limit, shape.offset));
                auto expected = with_database(store, [&](Database& db) { return plain_listing(db, query); });
                ASSERT_TRUE(expected.has_value()) << expected.error().message();
                auto page = store.list_entries(query);
                ASSERT_TRUE(page.has_value()) << page.error().message();
                EXPECT_EQ(page->total, expected->first);
                std::vector<std::int64_t> ids;
                for (const auto& entry : page->entries) {
                    ids.push_back(entry.id);
                    EXPECT_EQ(store.get_entry(entry.id).value(), entry);
                }
                EXPECT_EQ(ids, expected->second);
                ++checked;
            }
        }
        EXPECT_EQ(checked, static_cast<int>(tricky_searches().size() * std::size(kShapes)));
    }

    // A history made by the first schema step alone, as earlier versions left it.
    void write_first_step_history(const std::vector<Row>& rows)
    {
        const fs::path file = m_folder / "history.db";
        sqlite3* raw = nullptr;
        ASSERT_EQ(sqlite3_open(file.c_str(), &raw), SQLITE_OK);
        const char* first_step = R"(
CREATE TABLE schema_migrations (version INTEGER PRIMARY KEY, applied_at INTEGER NOT NULL);
INSERT INTO schema_migrations VALUES (1, 42);
CREATE TABLE entries (
    id             INTEGER PRIMARY KEY AUTOINCREMENT,
    created_at     INTEGER NOT NULL,
    text           TEXT    NOT NULL,
    raw_text       TEXT,
    language       TEXT,
    model_id       TEXT,
    engine         TEXT    NOT NULL,
    duration_ms    INTEGER NOT NULL DEFAULT 0,
    audio_path     TEXT,
    source         TEXT    NOT NULL,
    starred        INTEGER NOT NULL DEFAULT 0,
    cleanup_prompt TEXT,
    word_count     INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX entries_created_at ON entries (created_at DESC);
)";
        ASSERT_EQ(sqlite3_exec(raw, first_step, nullptr, nullptr, nullptr), SQLITE_OK);
        for (std::size_t i = 0; i < rows.size(); ++i) {
            sqlite3_stmt* insert = nullptr;
            ASSERT_EQ(sqlite3_prepare_v2(raw,
                                         "INSERT INTO entries (created_at, text, raw_text, engine, source, starred, "
                                         "audio_path) VALUES (?1, ?2, ?3, 'local', 'dictation', ?4, 'a.wav')",
                                         -1, &insert, nullptr),
                      SQLITE_OK);
            sqlite3_bind_int64(insert, 1, static_cast<std::int64_t>(i / 2));
            sqlite3_bind_text(insert, 2, rows[i].text.data(), static_cast<int>(rows[i].text.size()), SQLITE_TRANSIENT);
            if (rows[i].raw_text)
                sqlite3_bind_text(insert, 3, rows[i].raw_text->data(), static_cast<int>(rows[i].raw_text->size()),
                                  SQLITE_TRANSIENT);
            sqlite3_bind_int(insert, 4, rows[i].starred ? 1 : 0);
            ASSERT_EQ(sqlite3_step(insert), SQLITE_DONE);
            sqlite3_finalize(insert);
        }
        sqlite3_close(raw);
    }

    TempFolder m_folder;
};

} // namespace

TEST_F(HistorySearchTest, GivesWhatThePlainStatementsGive)
{
    auto store = open_store();
    ASSERT_EQ(store.search_index(), SearchIndex::Ready);
    add_rows(store, tricky_rows());
    expect_plain_results(store);

    // Beyond LIKE's pattern limit the plain statements fail; the listing finds nothing,
    // as the search cannot be in any entry a person would look for, and says so without
    // an error.
    for (std::size_t length : { std::size_t { 60'000 }, std::size_t { 49'999 } }) {
        HistoryQuery too_long { std::string(length, 'q'), false, 50, 0 };
        EXPECT_FALSE(with_database(store, [&](Database& db) { return plain_listing(db, too_long); }).has_value());
        auto page = store.list_entries(too_long);
        ASSERT_TRUE(page.has_value()) << page.error().message();
        EXPECT_EQ(page->total, 0);
        EXPECT_TRUE(page->entries.empty());
    }
}

TEST_F(HistorySearchTest, ListsAnImportedHistoryInTheOrderOfItsTimes)
{
    auto store = open_store();
    add_rows(store, tricky_rows(), Times::Falling);
    expect_plain_results(store);
}

TEST_F(HistorySearchTest, StaysInStepWithEveryChangeToTheEntries)
{
    auto store = open_store();
    add_rows(store, tricky_rows());
    auto all = store.list_entries({ std::nullopt, false, 1000, 0 }).value().entries;
    auto id_of = [&](std::string_view text) {
        auto found = std::find_if(all.begin(), all.end(), [&](const HistoryEntry& e) { return e.text == text; });
        return found == all.end() ? std::int64_t { -1 } : found->id;
    };

    ASSERT_TRUE(store.set_entry_text(id_of("straße"), "Zebra crossing"));
    ASSERT_TRUE(store.set_entry_cleanup(id_of("STRASSE"), "cleaned café", "raw 50% off", "formal"));
    ASSERT_TRUE(store.delete_entry(id_of("Café au lait")));
    ASSERT_TRUE(store.delete_entry(id_of("send the invoice 3")));
    with_database(store, [&](Database& db) {
        EXPECT_TRUE(db.execute("UPDATE entries SET raw_text = 'the invoice, raw' WHERE id = ?1", { id_of("ab") }));
        EXPECT_TRUE(db.execute("UPDATE entries SET id = 100000 WHERE id = ?1", { id_of("istanbul") }));
        // A row pushed out by INSERT OR REPLACE leaves the index too.
        EXPECT_TRUE(db.execute("INSERT OR REPLACE INTO entries (id, created_at, text, engine, source) "
                               "VALUES (?1, 5, 'replaced by zebra', 'local', 'dictation')",
                               { id_of("ΣΊΣΥΦΟΣ σίσυφος") }));
    });
    expect_plain_results(store);

    // Five unstarred entries are left; the rest go.
    ASSERT_TRUE(store.prune_entries({ 5u, AudioRetention::forever() }));
    add_rows(store, { { "added after pruning: Café zebra" }, { "another invoice" } });
    expect_plain_results(store);
}

// A search of the index runs in two halves of the ids at once, split at the middle of
// their range: the entries on either side of the split and at it are all found, however
// the range starts.
TEST_F(HistorySearchTest, FindsEveryMatchOnBothSidesOfTheSplit)
{
    auto store = open_store();
    auto expect_every_entry_found = [&] {
        auto all = store.list_entries({ std::nullopt, false, 1000, 0 }).value().entries;
        auto found = store.list_entries({ "word", false, 1000, 0 });
        ASSERT_TRUE(found.has_value()) << found.error().message();
        EXPECT_EQ(found->total, static_cast<std::int64_t>(all.size()));
        EXPECT_EQ(found->entries, all);
    };
    for (int count = 1; count <= 6; ++count) {
        SCOPED_TRACE(fmt::format("ids 1 to {}", count));
        add_rows(store, { { fmt::format("word {}", count) } });
        expect_every_entry_found();
    }
    for (std::int64_t oldest = 1; oldest <= 4; ++oldest) {
        SCOPED_TRACE(fmt::format("ids {} to 6", oldest + 1));
        ASSERT_TRUE(store.delete_entry(oldest));
        expect_every_entry_found();
    }
}

// Both halves must read one snapshot: a half that saw a later commit than the other
// would count an entry the page cannot show, or miss one it shows.
TEST_F(HistorySearchTest, BothHalvesOfASearchSeeTheSameCommits)
{
    auto store = open_store();
    add_rows(store, { { "word 0" }, { "word 1" } });
    std::atomic<bool> listing_done { false };
    std::thread writer([&] {
        for (int i = 2; !listing_done; ++i) {
            NewHistoryEntry entry;
            entry.text = fmt::format("word {}", i);
            EXPECT_TRUE(store.insert_entry(entry).has_value());
        }
    });
    for (int listing = 0; listing < 300 && !::testing::Test::HasFailure(); ++listing) {
        auto found = store.list_entries({ "word", false, 100'000, 0 });
        if (!found) {
            ADD_FAILURE() << found.error().message();
            break;
        }
        EXPECT_EQ(found->total, static_cast<std::int64_t>(found->entries.size())) << "listing " << listing;
    }
    listing_done = true;
    writer.join();
}

TEST_F(HistorySearchTest, MigrationIndexesAnExistingHistoryAndKeepsEveryRow)
{
    const fs::path file = m_folder / "history.db";
    auto rows = tricky_rows();
    write_first_step_history(rows);

    // Every value of every row, with the schema text of the table and its index.
    auto snapshot = [](Database& db) {
        std::map<std::int64_t, std::vector<std::string>> dump;
        auto values = db.prepare("SELECT id, quote(created_at), quote(text), quote(raw_text), quote(audio_path), "
                                 "quote(starred), quote(word_count) FROM entries")
                          .value();
        while (values.step().value())
            for (int column = 1; column < 7; ++column)
                dump[values.column_int64(0).value()].push_back(values.column_text(column).value());
        auto schema =
            db.prepare("SELECT name, sql FROM sqlite_master WHERE name IN ('entries', 'entries_created_at')").value();
        while (schema.step().value())
            dump[-1].push_back(schema.column_text(1).value());
        return dump;
    };
    std::map<std::int64_t, std::vector<std::string>> before;
    {
        auto db = Database::open(file).value();
        before = snapshot(db);
    }
    ASSERT_EQ(before.size(), rows.size() + 1);

    auto store = open_store();
    // Opening leaves the index to be filled: until it is, searches read every row.
    EXPECT_EQ(store.search_index(), SearchIndex::Building);
    with_database(store, [&](Database& db) {
        EXPECT_EQ(snapshot(db), before);
        EXPECT_EQ(db.query_int64("SELECT COUNT(*) FROM schema_migrations").value(), 4);
        EXPECT_EQ(db.query_int64("SELECT applied_at FROM schema_migrations WHERE version = 1").value(), 42);
        EXPECT_EQ(
            db.query_int64("SELECT COUNT(*) FROM entries_trigrams WHERE entries_trigrams MATCH '\"zebra\"'").value(),
            0);
    });
    expect_plain_results(store);

    store.start_search_index_build();
    ASSERT_TRUE(store.wait_for_search_index_build(std::chrono::seconds(60)));
    EXPECT_EQ(store.search_index(), SearchIndex::Ready);
    with_database(store, [&](Database& db) {
        EXPECT_EQ(snapshot(db), before);
        // The index knows the rows that were there before it.
        EXPECT_EQ(
            db.query_int64("SELECT COUNT(*) FROM entries_trigrams WHERE entries_trigrams MATCH '\"zebra\"'").value(),
            2);
    });
    expect_plain_results(store);
}

TEST_F(HistorySearchTest, AnInterruptedBuildResumesWhereItStopped)
{
    const fs::path file = m_folder / "history.db";
    write_first_step_history(tricky_rows());
    {
        auto store = open_store();
        ASSERT_EQ(store.search_index(), SearchIndex::Building);
        // A run killed after three batches of five: what they committed is kept.
        auto builder = Database::open(file).value();
        for (int batch = 0; batch < 3; ++batch)
            ASSERT_EQ(build_search_index_batch(builder, 5).value(), SearchIndex::Building);
        EXPECT_EQ(builder.query_int64("SELECT indexed_through FROM search_index_build").value(), 15);

        // Changes meanwhile, to rows the build has passed, rows it has not reached and
        // rows added after it began.
        ASSERT_TRUE(store.set_entry_text(2, "zebra crossing, built"));
        ASSERT_TRUE(store.set_entry_text(40, "zebra crossing, not built yet"));
        ASSERT_TRUE(store.delete_entry(3));
        ASSERT_TRUE(store.delete_entry(41));
        ASSERT_TRUE(store.insert_entry({ .text = "added during the build: zebra" }));
        with_database(store, [](Database& db) {
            EXPECT_TRUE(db.execute("UPDATE entries SET id = 100000 WHERE id = 4"));
            EXPECT_TRUE(db.execute("UPDATE entries SET id = 7000 WHERE id = 42"));
            EXPECT_TRUE(db.execute("UPDATE entries SET id = 3 WHERE id = 44"));
            EXPECT_TRUE(db.execute("UPDATE entries SET id = 41 WHERE id = 8"));
        });
        expect_plain_results(store);
    }
    auto store = open_store();
    EXPECT_EQ(store.search_index(), SearchIndex::Building);
    store.start_search_index_build();
    ASSERT_TRUE(store.wait_for_search_index_build(std::chrono::seconds(60)));
    ASSERT_EQ(store.search_index(), SearchIndex::Ready);
    expect_plain_results(store);
}

TEST_F(HistorySearchTest, AFailedMigrationLeavesTheHistoryAsItWas)
{
    write_first_step_history({ { "kept" }, { "kept too" } });
    {
        // A table in the way of the second step.
        auto db = Database::open(m_folder / "history.db").value();
        ASSERT_TRUE(db.execute_batch("CREATE TABLE entries_search (x)"));
    }
    auto failed = open_history_store(m_folder.path(), [] { return kSearchNow; });
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().kind(), StoreErrorKind::Db);

    auto db = Database::open(m_folder / "history.db").value();
    EXPECT_EQ(db.query_int64("SELECT COUNT(*) FROM entries WHERE text IN ('kept', 'kept too')").value(), 2);
    EXPECT_EQ(db.query_int64("SELECT MAX(version) FROM schema_migrations").value(), 1);
    EXPECT_EQ(db.query_int64("SELECT COUNT(*) FROM sqlite_master WHERE name IN ('entries_starred', "
                             "'entries_trigrams', 'search_index_build')")
                  .value(),
              0);
}

TEST_F(HistorySearchTest, ALaterVersionWithoutTheIndexStillFindsEverything)
{
    {
        auto store = open_store();
        add_rows(store, tricky_rows());
        // A later version that replaced the index with one of its own.
        with_database(store, [](Database& db) {
            ASSERT_TRUE(db.execute_batch("DROP TRIGGER entries_trigrams_update; DROP TRIGGER entries_trigrams_insert; "
                                         "INSERT INTO schema_migrations (version, applied_at) VALUES (5, 1)"));
        });
    }
    auto store = open_store();
    EXPECT_EQ(store.search_index(), SearchIndex::Absent);
    expect_plain_results(store);
}
