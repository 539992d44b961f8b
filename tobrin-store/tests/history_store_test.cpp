/*
 * Runs the history store against a real SQLite file and real recordings in a temporary folder,
 * under a clock the tests set by hand. The store tests act through the store's own calls, then
 * look beneath it, with SQL through with_database and with checks on the files, to see what was
 * really kept. Closing a store and opening another on the same folder stands for a restart.
 * Triggers and rows written by SQL produce failures and values that the store's own calls would
 * not. A separate test at the end of the unnamed namespace checks the error texts and needs no
 * store.
 */
#include "tobrin-base/testing/temp_folder.h"
#include "tobrin-store/history_store.h"
#include "tobrin-store/history_store_state.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <future>
#include <regex>
#include <thread>

using namespace tobrin::store;
using tobrin::testing::read_text;
using tobrin::testing::TempFolder;
using tobrin::testing::write_text;
namespace fs = std::filesystem;

namespace {

// Milliseconds since 1970. The same number is written out in the applied_at query and in the
// recording names below, so a change here has to be made there too.
constexpr std::int64_t kNow = 1'700'000'000'000;
// 24 * 60 * 60 * 1000 milliseconds; seven of them make the 604'800'000 of the retention test.
constexpr std::int64_t kDayMs = 86'400'000;

// GoogleTest builds a new fixture object for each test, so a test starts with an empty folder and
// the clock back at kNow, whatever ran before it.
class HistoryStoreTest : public ::testing::Test {
protected:
    // Throws where a test would use ASSERT, because ASSERT macros need a function returning void;
    // GoogleTest reports the exception as a failure of the running test.
    HistoryStore open_store()
    {
        // The clock captures the fixture, not a copied time, so a later change to m_now reaches a
        // store that is already open. The store must therefore not outlive the fixture.
        auto store = open_history_store(m_folder.path(), [this] { return m_now; });
        if (!store)
            throw std::runtime_error(std::string(store.error().message()));
        return std::move(*store);
    }

    // Without a time the store takes its clock's, so such entries get m_now. The audio path is
    // only noted in the entry: no file is made here, and tests that need one call recording() or
    // write_text first.
    static NewHistoryEntry entry(std::string text, std::optional<std::int64_t> created_at = std::nullopt,
                                 std::optional<fs::path> audio = std::nullopt)
    {
        NewHistoryEntry e;
        e.text = std::move(text);
        e.created_at = created_at;
        e.audio_path = std::move(audio);
        return e;
    }

    // A recording file in the recordings folder, as the dictation pipeline writes one.
    fs::path recording(std::string_view name)
    {
        // The name may lead into a subfolder, as "2024/a.wav" does below. The content is no
        // playable sound; the tests ask only whether the file is still there.
        fs::path file = m_folder / "recordings" / name;
        write_text(file, "RIFF");
        return file;
    }

    static std::int64_t query(HistoryStore& store, const std::string& sql)
    {
        return with_database(store, [&](Database& db) { return db.query_int64(sql).value(); });
    }

    // Reads the column itself and so bypasses the conversion to a full path that the store does
    // when it returns an entry. The row must exist, or the step expectation fails; a NULL column
    // comes back as nullopt.
    static std::optional<std::string> stored_audio(HistoryStore& store, std::int64_t id)
    {
        return with_database(store, [&](Database& db) {
            auto statement = db.prepare("SELECT audio_path FROM entries WHERE id = ?1").value();
            EXPECT_TRUE(statement.bind({ id }).has_value());
            EXPECT_TRUE(statement.step().value());
            return statement.column_optional_text(0).value();
        });
    }

    // Keeps the page's order, so comparing the result checks the sorting along with the matches.
    static std::vector<std::string> texts(const HistoryPage& page)
    {
        std::vector<std::string> result;
        for (const auto& e : page.entries)
            result.push_back(e.text);
        return result;
    }

    // Shared by all stores a test opens, which is how a second open_store() finds the first one's
    // data.
    TempFolder m_folder;
    // The time the stores see. It stands still unless a test moves it, so stamps can be compared
    // exactly.
    std::int64_t m_now { kNow };
};

TEST_F(HistoryStoreTest, OpeningANewFolderCreatesTheSchemaOnce)
{
    {
        // The inner block closes this store before the second one opens the same folder.
        auto store = open_store();
        EXPECT_TRUE(fs::is_regular_file(m_folder / "history.db"));
        EXPECT_TRUE(fs::is_directory(m_folder / "recordings"));
        EXPECT_EQ(query(store, "SELECT COUNT(*) FROM sqlite_master WHERE name IN "
                               "('entries', 'schema_migrations', 'entries_created_at')"),
                  3);
        // Four steps make up the schema, and a new database records all of them with the clock's
        // time. A further step changes this list, both counts of 4 in this test and the version 5
        // that stands for a later one in the next.
        EXPECT_EQ(query(store, "SELECT COUNT(*) FROM schema_migrations WHERE version IN (1, 2, 3, 4) "
                               "AND applied_at = 1700000000000"),
                  4);
        // The words of every entry, summed by time for the day's figures, come from an
        // index alone: no row of the table is read while the store's mutex is held.
        with_database(store, [](Database& db) {
            // ?1 stays unbound because the statement is explained and not run. The fourth column
            // of the plan, index 3, holds its readable text, where SQLite writes "COVERING INDEX"
            // if the index alone answers the query.
            auto plan = db.prepare("EXPLAIN QUERY PLAN SELECT COALESCE(SUM(word_count), 0), "
                                   "COALESCE(SUM(CASE WHEN created_at >= ?1 THEN word_count END), 0), "
                                   "COUNT(CASE WHEN created_at >= ?1 THEN 1 END) FROM entries")
                            .value();
            ASSERT_TRUE(plan.step().value());
            EXPECT_NE(plan.column_text(3).value().find("COVERING INDEX"), std::string::npos)
                << plan.column_text(3).value();
        });
        // Write-ahead logging lets other connections read while one writes, which the test of a
        // listing beside a busy writer depends on.
        auto journal = with_database(store, [](Database& db) {
            auto statement = db.prepare("PRAGMA journal_mode").value();
            EXPECT_TRUE(statement.step().value());
            return statement.column_text(0).value();
        });
        EXPECT_EQ(journal, "wal");
        // SQLite keeps the busy timeout per connection and not in the file, so it has to be asked
        // of the store's own connection. The value is in milliseconds.
        EXPECT_EQ(query(store, "PRAGMA busy_timeout"), 5000);
        ASSERT_TRUE(store.insert_entry(entry("kept")).has_value());
    }
    // A second start applies nothing again.
    m_now += 1000;
    // The clock is a second further on, so a step applied again would show up as a later
    // MAX(applied_at) even if the number of rows stayed at 4.
    auto again = open_store();
    EXPECT_EQ(query(again, "SELECT COUNT(*) FROM schema_migrations"), 4);
    EXPECT_EQ(query(again, "SELECT MAX(applied_at) FROM schema_migrations"), kNow);
    EXPECT_EQ(query(again, "SELECT COUNT(*) FROM entries"), 1);
}

// Version 5 is one more than the store knows. Opening must neither refuse the file nor remove the
// row: four steps of its own and the foreign one make 5.
TEST_F(HistoryStoreTest, ADatabaseOfALaterVersionOpensUnchanged)
{
    {
        auto store = open_store();
        with_database(store, [](Database& db) {
            EXPECT_TRUE(db.execute("INSERT INTO schema_migrations (version, applied_at) VALUES (5, 5)").has_value());
        });
    }
    auto store = open_store();
    EXPECT_EQ(query(store, "SELECT COUNT(*) FROM schema_migrations"), 5);
}

// A table named entries stands in the way of the first step, so its CREATE TABLE fails. The file
// is prepared and inspected through the plain SQLite API, because the store cannot be opened on
// it.
TEST_F(HistoryStoreTest, AFailedMigrationLeavesNoTraceAndFailsTheOpen)
{
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open((m_folder / "history.db").c_str(), &raw), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(raw, "CREATE TABLE entries (x)", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(raw);

    auto store = open_history_store(m_folder.path(), [] { return kNow; });
    ASSERT_FALSE(store.has_value());
    EXPECT_EQ(store.error().kind(), StoreErrorKind::Db);
    EXPECT_EQ(store.error().message(), "database error: table entries already exists");

    // The statement can be prepared only if schema_migrations exists. The table itself may thus
    // remain after the failure, but it must hold no row, or the next start would take the failed
    // step for done.
    ASSERT_EQ(sqlite3_open((m_folder / "history.db").c_str(), &raw), SQLITE_OK);
    sqlite3_stmt* statement = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(raw, "SELECT COUNT(*) FROM schema_migrations", -1, &statement, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(statement), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int64(statement, 0), 0);
    sqlite3_finalize(statement);
    sqlite3_close(raw);
}

TEST_F(HistoryStoreTest, OpeningFailsWhenTheRecordingsFolderCannotBeMade)
{
    // A plain file sits where the data folder should be, so no recordings folder can be made below
    // it. The error has to be Io, which tells this case from a database that would not open.
    write_text(m_folder / "data", "a file, not a folder");
    auto store = open_history_store(m_folder / "data");
    ASSERT_FALSE(store.has_value());
    EXPECT_EQ(store.error().kind(), StoreErrorKind::Io);
}

TEST_F(HistoryStoreTest, InsertStoresEveryFieldAndReadsItBack)
{
    auto store = open_store();
    // Two spaces, a tab and a closing newline separate or follow the words: the text must come
    // back unchanged, while the count treats a run of white space as one gap and gives 3.
    NewHistoryEntry e = entry("one  two\tthree\n", std::nullopt, recording("2024/a.wav"));
    e.raw_text = "raw";
    e.language = "de";
    e.model_id = "whisper-small";
    e.engine = EngineMode::Gemini;
    e.duration_ms = 4200;
    e.source = EntrySource::File;
    e.cleanup_prompt = "casual";
    auto stored = store.insert_entry(e);
    ASSERT_TRUE(stored.has_value()) << stored.error().message();

    // The values stand in the order of HistoryEntry's fields. The time is kNow because none was
    // given, and starred is false because nothing has set it.
    HistoryEntry expected { stored->id,
                            kNow,
                            "one  two\tthree\n",
                            "raw",
                            "de",
                            "whisper-small",
                            EngineMode::Gemini,
                            4200,
                            m_folder / "recordings" / "2024/a.wav",
                            EntrySource::File,
                            false,
                            "casual",
                            3 };
    EXPECT_EQ(*stored, expected);
    // The column holds just the part below the recordings folder, subfolder included, although the
    // entry given and the entry returned both carry the full path.
    EXPECT_EQ(stored_audio(store, stored->id), "2024/a.wav");
    EXPECT_EQ(store.get_entry(stored->id).value(), expected);
    // Looking up an unknown id succeeds with an empty optional. The calls that change an entry
    // answer the same situation with a NotFound error.
    EXPECT_EQ(store.get_entry(stored->id + 1).value(), std::nullopt);

    // A file elsewhere is stored with its full path and read back unchanged.
    auto outside = store.insert_entry(entry("x", 5, m_folder / "talk.mp3")).value();
    EXPECT_EQ(stored_audio(store, outside.id), (m_folder / "talk.mp3").string());
    EXPECT_EQ(outside.audio_path, m_folder / "talk.mp3");
    EXPECT_EQ(outside.created_at, 5);
    EXPECT_EQ(outside.word_count, 1u);
    EXPECT_EQ(outside.source, EntrySource::Dictation);
}

// The deleted entry has the highest id, the one case where SQLite would reuse a plain row id:
// after ids 1 and 2, deleting 2 would give 2 to the next row. The id column's AUTOINCREMENT
// prevents that, so an old id cannot come to mean another entry.
TEST_F(HistoryStoreTest, IdsAreNeverHandedOutAgain)
{
    auto store = open_store();
    store.insert_entry(entry("a")).value();
    auto last = store.insert_entry(entry("b")).value();
    ASSERT_TRUE(store.delete_entry(last.id).has_value());
    EXPECT_GT(store.insert_entry(entry("c")).value().id, last.id);
}

TEST_F(HistoryStoreTest, ReadsStoredValuesByTheirRulesAndRefusesWrongTypes)
{
    auto store = open_store();
    // Written by SQL to get past the types of NewHistoryEntry. 'GEMINI' and 'FILE' differ from the
    // stored words in case and fall back to the defaults, -5 and -1 are raised to 0, and any
    // starred number other than 0, here 7, counts as true.
    with_database(store, [](Database& db) {
        EXPECT_TRUE(
            db.execute("INSERT INTO entries (created_at, text, engine, duration_ms, source, starred, word_count) "
                       "VALUES (1, 'odd', 'GEMINI', -5, 'FILE', 7, -1)")
                .has_value());
    });
    auto odd = store.list_entries({}).value().entries.at(0);
    EXPECT_EQ(odd.engine, EngineMode::Local); // only the exact word "gemini" is gemini
    EXPECT_EQ(odd.source, EntrySource::Dictation);
    EXPECT_EQ(odd.duration_ms, 0u);
    EXPECT_EQ(odd.word_count, 0u);
    EXPECT_TRUE(odd.starred);

    // An INTEGER column in SQLite still keeps text it cannot turn into a number, so 'yes' is
    // stored as text. Unlike an odd number this is an error, and a single such row fails the whole
    // listing instead of being left out.
    with_database(store, [](Database& db) {
        EXPECT_TRUE(db.execute("INSERT INTO entries (created_at, text, engine, source, starred) "
                               "VALUES (2, 'bad', 'local', 'dictation', 'yes')")
                        .has_value());
    });
    auto listed = store.list_entries({});
    ASSERT_FALSE(listed.has_value());
    EXPECT_EQ(listed.error().kind(), StoreErrorKind::Db);
    EXPECT_TRUE(listed.error().message().starts_with("database error: "));
}

TEST_F(HistoryStoreTest, SearchMatchesLiterallyAndListsNewestFirst)
{
    auto store = open_store();
    const std::pair<std::string, std::int64_t> rows[] = {
        { "get 50%_off\\ today", 10 }, { "get 50x_off\\ today", 20 }, { "get 50%%off\\ today", 30 },
        { "GET 50%_OFF\\", 40 },       { "nothing here", 50 },
    };
    // The times rise with the insertions, so the expected lists below read from the last row to
    // the first.
    for (const auto& [text, at] : rows)
        store.insert_entry(entry(text, at)).value();
    auto with_raw = entry("cleaned", 60);
    with_raw.raw_text = "raw 50%_off\\ words";
    store.insert_entry(with_raw).value();

    struct Case {
        std::optional<std::string> search;
        std::vector<std::string> expected;
    };
    // With live wildcards "50%_off\" would also find the texts with 50x_off and 50%%off, and "_"
    // would find "nothing here". "cleaned" matches through its raw text alone. White space around
    // a search is cut off, the no-break space \xC2\xA0 included, and a search with nothing left
    // lists all entries, as a missing one does.
    const Case cases[] = {
        { " 50%_off\\ \t", { "cleaned", "GET 50%_OFF\\", "get 50%_off\\ today" } },
        { "_", { "cleaned", "GET 50%_OFF\\", "get 50x_off\\ today", "get 50%_off\\ today" } },
        { "%%", { "get 50%%off\\ today" } },
        { "NOTHING", { "nothing here" } },
        { "\xC2\xA0 ",
          { "cleaned", "nothing here", "GET 50%_OFF\\", "get 50%%off\\ today", "get 50x_off\\ today",
            "get 50%_off\\ today" } },
        { std::nullopt,
          { "cleaned", "nothing here", "GET 50%_OFF\\", "get 50%%off\\ today", "get 50x_off\\ today",
            "get 50%_off\\ today" } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.search.value_or("(none)"));
        auto page = store.list_entries({ c.search, false, 50, 0 }).value();
        EXPECT_EQ(texts(page), c.expected);
        EXPECT_EQ(page.total, static_cast<std::int64_t>(c.expected.size()));
    }
}

TEST_F(HistoryStoreTest, PagesCountAllMatchesAndFilterStarred)
{
    auto store = open_store();
    for (int i = 0; i < 5; ++i)
        store.insert_entry(entry("same time " + std::to_string(i), 100)).value();

    // Limit 2, offset 1: of the order 4, 3, 2, 1, 0 the page skips 4 and shows 3 and 2. The total
    // counts the matches before limit and offset, so it is 5 here and also for the page beyond the
    // end.
    auto page = store.list_entries({ std::nullopt, false, 2, 1 }).value();
    EXPECT_EQ(texts(page), (std::vector<std::string> { "same time 3", "same time 2" })); // equal times: higher id first
    EXPECT_EQ(page.total, 5);

    auto beyond = store.list_entries({ std::nullopt, false, 10, 99 }).value();
    EXPECT_TRUE(beyond.entries.empty());
    EXPECT_EQ(beyond.total, 5);

    auto starred = store.list_entries({ std::nullopt, true, 10, 0 }).value();
    EXPECT_TRUE(starred.entries.empty());
    EXPECT_EQ(starred.total, 0);

    // The result is dropped because a failed update would show in the listing that follows. That
    // listing joins both filters: "time" matches five entries, and one of them is starred.
    with_database(store,
                  [](Database& db) { (void)db.execute("UPDATE entries SET starred = 1 WHERE text = 'same time 1'"); });
    EXPECT_EQ(texts(store.list_entries({ "time", true, 10, 0 }).value()), (std::vector<std::string> { "same time 1" }));
}

TEST_F(HistoryStoreTest, ChangesTextsOfExistingEntriesOnly)
{
    auto store = open_store();
    auto original = entry("first draft");
    original.language = "en";
    auto stored = store.insert_entry(original).value();

    // The cleaned text takes the place of the text and is counted anew, four words; what was said
    // before goes to raw_text.
    ASSERT_TRUE(store.set_entry_cleanup(stored.id, "A clean text here", "first draft", "professional").has_value());
    auto cleaned = store.get_entry(stored.id).value().value();
    EXPECT_EQ(cleaned.text, "A clean text here");
    EXPECT_EQ(cleaned.raw_text, "first draft");
    EXPECT_EQ(cleaned.cleanup_prompt, "professional");
    EXPECT_EQ(cleaned.word_count, 4u);

    // A plain edit touches the text and its word count only, so the raw text and the language set
    // earlier must still be there.
    ASSERT_TRUE(store.set_entry_text(stored.id, "again").has_value());
    auto again = store.get_entry(stored.id).value().value();
    EXPECT_EQ(again.text, "again");
    EXPECT_EQ(again.word_count, 1u);
    EXPECT_EQ(again.raw_text, "first draft");
    EXPECT_EQ(again.language, "en");

    // A new transcription replaces every column it decides, the engine's included, and
    // clears what it left out.
    ASSERT_TRUE(store
                    .set_entry_transcript(stored.id, { .text = "from the cloud now",
                                                       .raw_text = std::nullopt,
                                                       .language = "de",
                                                       .model_id = "gemini-flash",
                                                       .engine = EngineMode::Gemini,
                                                       .cleanup_prompt = std::nullopt })
                    .has_value());
    auto retried = store.get_entry(stored.id).value().value();
    EXPECT_EQ(retried.text, "from the cloud now");
    EXPECT_EQ(retried.word_count, 4u);
    EXPECT_EQ(retried.raw_text, std::nullopt);
    EXPECT_EQ(retried.language, "de");
    EXPECT_EQ(retried.model_id, "gemini-flash");
    EXPECT_EQ(retried.engine, EngineMode::Gemini);
    EXPECT_EQ(retried.cleanup_prompt, std::nullopt);
    // The engine left out here falls back to Local and overwrites the Gemini of the call before,
    // rather than keeping it.
    ASSERT_TRUE(store.set_entry_transcript(stored.id, { .text = "local again" }).has_value());
    EXPECT_EQ(store.get_entry(stored.id).value().value().engine, EngineMode::Local);

    // true comes twice because setting the value an entry already has must succeed too: SQLite
    // counts a matched row as changed even when its value stays the same.
    for (bool starred : { true, true, false }) {
        ASSERT_TRUE(store.set_entry_starred(stored.id, starred).has_value());
        EXPECT_EQ(store.get_entry(stored.id).value().value().starred, starred);
    }

    // The store has held a single entry, so id 42 was never given out. All five changing calls
    // must report that instead of succeeding without effect.
    const std::int64_t missing = 42;
    for (auto result : { store.set_entry_cleanup(missing, "t", "r", "p"), store.set_entry_text(missing, "t"),
                         store.set_entry_transcript(missing, { .text = "t" }), store.set_entry_starred(missing, true),
                         store.delete_entry(missing) }) {
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().kind(), StoreErrorKind::NotFound);
        EXPECT_EQ(result.error().message(), "history entry 42 not found");
    }
}

// The figures count from the day's first moment on, the words of every entry in the total;
// the stored audio paths are the texts as stored, an entry without audio left out.
TEST_F(HistoryStoreTest, CountsTheDayAndListsStoredAudio)
{
    // kNow serves as the first moment of the day here. An empty history gives default figures and
    // no error.
    auto store = open_store();
    EXPECT_EQ(store.day_figures(kNow).value(), DayFigures {});
    ASSERT_TRUE(store.insert_entry(entry("yesterday had three", kNow - 1, recording("1-0001.wav"))));
    ASSERT_TRUE(store.insert_entry(entry("first of today", kNow)));
    ASSERT_TRUE(store.insert_entry(entry("and two", kNow + 5, recording("2-0002.wav"))));
    // The texts have 3, 3 and 2 words, 8 in all. The first lies a millisecond before the day,
    // which leaves 3 + 2 = 5 words and two dictations for today.
    EXPECT_EQ(store.day_figures(kNow).value(),
              (DayFigures { .words_total = 8, .words_today = 5, .dictations_today = 2 }));
    // Sorted first, so the test does not depend on the order in which the paths are returned.
    auto paths = store.stored_audio_paths().value();
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(paths, (std::vector<std::string> { "1-0001.wav", "2-0002.wav" }));
}

// A file is removed with its entry only if it lies in the recordings folder. For the other two
// entries the deletion still succeeds, and the file stays.
TEST_F(HistoryStoreTest, DeletingAnEntryRemovesOnlyItsOwnRecording)
{
    auto store = open_store();
    auto own = store.insert_entry(entry("own", 1, recording("a.wav"))).value();
    fs::path users_file = m_folder / "talk.mp3";
    write_text(users_file, "the user's own file");
    auto chosen = entry("from a file", 2, users_file);
    chosen.source = EntrySource::File;
    auto from_file = store.insert_entry(chosen).value();
    // Rows from an import or an older version may hold any text.
    write_text(m_folder / "settings.json", "{}");
    // Seen from the recordings folder, "../settings.json" is the settings file one level up. A
    // check of the stored text that did not resolve ".." would take it for a recording.
    with_database(store, [](Database& db) {
        EXPECT_TRUE(db.execute("INSERT INTO entries (created_at, text, engine, source, audio_path) "
                               "VALUES (3, 'escape', 'local', 'dictation', '../settings.json')")
                        .has_value());
    });
    // SQLite keeps the last row id per connection, so this is right only because no other insert
    // comes between.
    auto escape_id = with_database(store, [](Database& db) { return db.last_insert_rowid(); });

    ASSERT_TRUE(store.delete_entry(own.id).has_value());
    EXPECT_FALSE(fs::exists(m_folder / "recordings" / "a.wav"));
    ASSERT_TRUE(store.delete_entry(from_file.id).has_value());
    EXPECT_EQ(read_text(users_file), "the user's own file");
    ASSERT_TRUE(store.delete_entry(escape_id).has_value());
    EXPECT_EQ(read_text(m_folder / "settings.json"), "{}");
    EXPECT_EQ(store.list_entries({}).value().total, 0);
}

TEST_F(HistoryStoreTest, PruningKeepsTheNewestUnstarredAndStarredEntries)
{
    // u0 to u4 get the times kNow - 10 to kNow - 6. The starred entries get time 1, far older than
    // the others, so age alone would remove them first.
    auto store = open_store();
    std::vector<std::int64_t> ids;
    for (int i = 0; i < 5; ++i)
        ids.push_back(store
                          .insert_entry(entry("u" + std::to_string(i), kNow - 10 + i,
                                              recording("u" + std::to_string(i) + ".wav")))
                          .value()
                          .id);
    // The same time as u4 and a higher id: it counts as the newer of the two.
    ids.push_back(store.insert_entry(entry("u5", kNow - 6)).value().id);
    for (int i = 0; i < 2; ++i) {
        auto starred = store.insert_entry(entry("s" + std::to_string(i), 1)).value();
        with_database(store, [&](Database& db) {
            (void)db.execute("UPDATE entries SET starred = 1 WHERE id = ?1", { starred.id });
        });
    }

    // Keeping 3 of the six unstarred entries leaves u5, u4 and u3 and removes u0, u1 and u2.
    // Starred entries neither count toward the 3 nor get removed.
    auto changed = store.prune_entries({ 3u, AudioRetention::forever() });
    ASSERT_TRUE(changed.has_value());
    EXPECT_EQ(*changed, 3u);
    EXPECT_EQ(texts(store.list_entries({}).value()), (std::vector<std::string> { "u5", "u4", "u3", "s1", "s0" }));
    for (std::string_view gone : { "u0.wav", "u1.wav", "u2.wav" })
        EXPECT_FALSE(fs::exists(m_folder / "recordings" / gone)) << gone;
    EXPECT_TRUE(fs::exists(m_folder / "recordings" / "u3.wav"));

    // 0 is a real limit that keeps no unstarred entry, whereas nullopt in the next test means no
    // limit.
    EXPECT_EQ(store.prune_entries({ 0u, AudioRetention::forever() }).value(), 3u);
    EXPECT_EQ(texts(store.list_entries({}).value()), (std::vector<std::string> { "s1", "s0" }));
}

TEST_F(HistoryStoreTest, PruningDropsAudioOlderThanTheRetention)
{
    auto store = open_store();
    // These two lie on either side of the boundary: a recording of exactly seven days is kept, and
    // one a single millisecond older is dropped.
    auto exactly = store.insert_entry(entry("exactly 7 days", kNow - 7 * kDayMs, recording("exact.wav"))).value();
    auto older = store.insert_entry(entry("a millisecond more", kNow - 7 * kDayMs - 1, recording("older.wav"))).value();
    auto starred = store.insert_entry(entry("starred", 0, recording("starred.wav"))).value();
    with_database(
        store, [&](Database& db) { (void)db.execute("UPDATE entries SET starred = 1 WHERE id = ?1", { starred.id }); });
    fs::path outside = m_folder / "outside.wav";
    write_text(outside, "keep");
    auto absolute = store.insert_entry(entry("absolute", 0, outside)).value();
    // A row from an import or an older version whose text leads out of the folder.
    with_database(store, [](Database& db) {
        // From the recordings folder this path leads to the same outside.wav that the entry
        // "absolute" names, so the check of that file's text covers both rows.
        EXPECT_TRUE(db.execute("INSERT INTO entries (created_at, text, engine, source, audio_path) "
                               "VALUES (0, 'imported', 'local', 'dictation', 'a/../../outside.wav')")
                        .has_value());
    });

    EXPECT_EQ(store.prune_entries({ std::nullopt, AudioRetention::forever() }).value(), 0u);
    // The four are older, starred, absolute and the imported row. A star protects the entry but
    // not its audio, and a path outside the folder is cleared from the entry while the file is
    // left alone.
    EXPECT_EQ(store.prune_entries({ std::nullopt, AudioRetention::days(7) }).value(), 4u);
    EXPECT_TRUE(store.get_entry(exactly.id).value()->audio_path.has_value());
    EXPECT_TRUE(fs::exists(m_folder / "recordings" / "exact.wav"));
    for (auto id : { older.id, starred.id, absolute.id })
        EXPECT_FALSE(store.get_entry(id).value()->audio_path.has_value()) << id; // the entries stay
    EXPECT_FALSE(fs::exists(m_folder / "recordings" / "older.wav"));
    EXPECT_FALSE(fs::exists(m_folder / "recordings" / "starred.wav"));
    EXPECT_EQ(read_text(outside), "keep");

    // The exact seven-day recording is the last audio left, hence 1. Retention clears audio and
    // never deletes an entry, so all five are still counted.
    EXPECT_EQ(store.prune_entries({ std::nullopt, AudioRetention::never() }).value(), 1u);
    EXPECT_FALSE(fs::exists(m_folder / "recordings" / "exact.wav"));
    EXPECT_EQ(store.list_entries({}).value().total, 5);
}

TEST_F(HistoryStoreTest, AFailedPruneChangesNothingAndRemovesNoFile)
{
    auto store = open_store();
    store.insert_entry(entry("old", 1, recording("old.wav"))).value();
    store.insert_entry(entry("new", 2, recording("new.wav"))).value();
    // The trigger makes any deletion from entries fail with a known text, which must reach the
    // caller behind the "database error: " prefix.
    with_database(store, [](Database& db) {
        EXPECT_TRUE(db.execute_batch("CREATE TRIGGER no_delete BEFORE DELETE ON entries BEGIN "
                                     "SELECT RAISE(ABORT, 'deleting is switched off'); END")
                        .has_value());
    });
    // The audio step would succeed; the deletion before it fails and takes it back.
    auto result = store.prune_entries({ 1u, AudioRetention::never() });
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message(), "database error: deleting is switched off");
    EXPECT_EQ(store.list_entries({}).value().total, 2);
    EXPECT_EQ(query(store, "SELECT COUNT(*) FROM entries WHERE audio_path IS NOT NULL"), 2);
    // A rollback restores rows but cannot bring back a file, so no recording may be gone once the
    // prune has failed.
    EXPECT_TRUE(fs::exists(m_folder / "recordings" / "old.wav"));
    EXPECT_TRUE(fs::exists(m_folder / "recordings" / "new.wav"));
    // No transaction was left open: the store works on.
    EXPECT_TRUE(store.insert_entry(entry("later")).has_value());
}

TEST_F(HistoryStoreTest, NamesNewRecordingsFromTheTimeAndACounterAndSkipsTakenNames)
{
    auto store = open_store();
    // The clock stands still, so the names share the time and differ in the four-digit counter
    // alone.
    const std::regex name(R"(1700000000000-(\d{4})\.wav)");
    std::smatch match;
    fs::path first = store.new_recording_path();
    EXPECT_EQ(first.parent_path(), m_folder / "recordings");
    std::string file = first.filename().string();
    ASSERT_TRUE(std::regex_match(file, match, name)) << file;
    // Read from the first name, since the test does not assume where the counter starts.
    int counter = std::stoi(match[1]);

    // If the first name ends in 0007, 0008 is taken here and the next must be 0009. The modulo
    // covers the wrap: after 9999 come 0000, taken, and 0001.
    write_text(m_folder / "recordings" / fmt::format("1700000000000-{:04}.wav", (counter + 1) % 10000), "taken");
    fs::path next = store.new_recording_path();
    EXPECT_EQ(next.filename().string(), fmt::format("1700000000000-{:04}.wav", (counter + 2) % 10000));
    // Taken by the call itself, empty, for the recording to be written into.
    EXPECT_EQ(read_text(next), "");
}

// Inserts, listings and prunes from four threads at once must all succeed. Failures are added up
// in an atomic counter and compared after the threads have joined.
TEST_F(HistoryStoreTest, ThreadsShareTheOneConnectionSafely)
{
    auto store = open_store();
    constexpr int kThreads = 4;
    constexpr int kEach = 50;
    std::vector<std::thread> threads;
    std::atomic<int> failures { 0 };
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                if (!store.insert_entry(entry(fmt::format("thread {} entry {}", t, i))).has_value())
                    ++failures;
                if (!store.list_entries({ "entry", false, 5, 0 }).has_value())
                    ++failures;
                // Five times per thread. Without a limit on entries this prune may only clear
                // audio, so it must not lower the final total of 4 * 50 = 200.
                if (i % 10 == 0 && !store.prune_entries({ std::nullopt, AudioRetention::never() }).has_value())
                    ++failures;
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(store.list_entries({}).value().total, kThreads * kEach);
}

// The page asks for a listing while the writer is busy: a batch of an import not yet
// committed, or the day's figures summing every entry (both hold the writer through
// with_database). The listing must neither wait for it nor see the batch half done.
TEST_F(HistoryStoreTest, AListingRunsWhileTheWriterIsBusyAndSeesOnlyWhatIsCommitted)
{
    auto store = open_store();
    ASSERT_TRUE(store.insert_entry(entry("committed zebra", kNow - 10)).has_value());
    std::promise<std::expected<HistoryPage, StoreError>> listed;
    auto listing = listed.get_future();
    // Declared outside the callback so that it can be joined after with_database has returned.
    // Joined inside, a listing that needs the writer would wait for the callback and the callback
    // for it, without end.
    std::thread lister;
    bool listed_meanwhile = false;
    with_database(store, [&](Database& db) {
        // IMMEDIATE takes SQLite's write lock at once, so the database is locked for writing as
        // well as the store's writer being held when the listing starts.
        ASSERT_TRUE(db.execute_batch("BEGIN IMMEDIATE"));
        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE(db.execute("INSERT INTO entries (created_at, text, engine, source) "
                                   "VALUES (?1, 'half written zebra', 'local', 'dictation')",
                                   { kNow + i }));
        (void)db.query_int64("SELECT COALESCE(SUM(word_count), 0) FROM entries");
        lister = std::thread([&] { listed.set_value(store.list_entries({ "zebra", false, 50, 0 })); });
        // A listing that needs the writer waits for this call to end: the deadline ends
        // the wait instead, and the test fails.
        listed_meanwhile = listing.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
        // Committed after the wait, so a listing that finished in time ran while the three rows
        // were still uncommitted.
        EXPECT_TRUE(db.execute_batch("COMMIT"));
    });
    lister.join();
    EXPECT_TRUE(listed_meanwhile);
    auto page = listing.get();
    ASSERT_TRUE(page.has_value()) << page.error().message();
    // The three half-written rows also contain "zebra": a listing that saw any of them would count
    // more than 1.
    EXPECT_EQ(page->total, 1);
    EXPECT_EQ(texts(*page), std::vector<std::string> { "committed zebra" });
    // The batch, once committed, is in the very next listing, on whichever connection.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(store.list_entries({ "zebra", false, 50, 0 }).value().total, 4);
}

TEST_F(HistoryStoreTest, TheDatabaseLayerRefusesMisuse)
{
    auto store = open_store();
    store.insert_entry(entry("kept")).value();
    with_database(store, [](Database& db) {
        struct Case {
            std::string_view what;
            DbResult<std::int64_t> result;
        };
        // Each statement runs as the array is filled. SQLite itself would be more lenient: a
        // missing parameter counts as NULL, text read as an integer becomes a number, and what
        // follows the first statement is left unprepared. The database layer has to turn all of
        // these into errors.
        const Case cases[] = {
            { "a parameter missing", db.execute("DELETE FROM entries WHERE id = ?1") },
            { "a parameter too many", db.execute("DELETE FROM entries WHERE id = ?1", { 1, 2 }) },
            { "a second statement", db.execute("SELECT 1; DELETE FROM entries") },
            { "no row", db.query_int64("SELECT id FROM entries WHERE id = -1") },
            { "text for an integer", db.query_int64("SELECT text FROM entries") },
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            ASSERT_FALSE(c.result.has_value());
            EXPECT_EQ(c.result.error().kind(), StoreErrorKind::Db);
        }
    });
    // The one entry is still there, so no refused DELETE ran, neither the one with a parameter too
    // many nor the one behind "SELECT 1;".
    EXPECT_EQ(query(store, "SELECT COUNT(*) FROM entries"), 1);
}

TEST(StoreErrorText, DisplaysAndDebugsEachVariant)
{
    struct Case {
        StoreError error;
        std::string_view message;
        std::string_view debug;
        std::optional<std::string> source;
    };
    // One case for each kind, with its texts written out in full so that a change of wording is
    // noticed. The last two kinds wrap no underlying error and so have no source.
    const Case cases[] = {
        { StoreError::io("No such file or directory"), "file error: No such file or directory",
          "Io(No such file or directory)", "No such file or directory" },
        { StoreError::db("disk I/O error"), "database error: disk I/O error", "Db(disk I/O error)", "disk I/O error" },
        { StoreError::json("expected value"), "invalid JSON: expected value", "Json(expected value)",
          "expected value" },
        { StoreError::not_found(42), "history entry 42 not found", "NotFound(42)", std::nullopt },
        { StoreError::mossline_not_found(), "Mossline is not installed", "MosslineNotFound", std::nullopt },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.message(), c.message);
        EXPECT_EQ(c.error.debug_text(), c.debug);
        EXPECT_EQ(c.error.source(), c.source);
    }
}

} // namespace

// A long clear or import commits batch by batch: a failure half-way keeps the batches
// before it whole, rolls its own batch back whole, and leaves the index in step.
TEST_F(HistoryStoreTest, ABatchedClearThatFailsHalfWayKeepsWhatItHasNotCommitted)
{
    // Entry i gets id i + 1 in a new database. Batches hold 1000 entries, so index 10 falls in the
    // first, and index 1600 in the second along with id 1500, where the trigger strikes.
    auto store = open_store();
    std::vector<NewHistoryEntry> entries;
    for (int i = 0; i < 2500; ++i)
        entries.push_back(entry(fmt::format("zebra entry {}", i), i));
    entries[10].audio_path = recording("first-batch.wav");
    entries[1600].audio_path = recording("second-batch.wav");
    ASSERT_FALSE(store.insert_entries(entries, Duplicates::Add).error.has_value());
    with_database(store, [](Database& db) {
        EXPECT_TRUE(db.execute_batch("CREATE TRIGGER no_delete BEFORE DELETE ON entries WHEN old.id = 1500 BEGIN "
                                     "SELECT RAISE(ABORT, 'deleting is switched off'); END"));
    });

    std::vector<BatchProgress> reports;
    // One report is expected: the first batch reports 1000 of 2500 after its commit, and the
    // failing batch reports nothing.
    auto cleared = store.clear_entries([&](BatchProgress progress) { reports.push_back(progress); });
    ASSERT_TRUE(cleared.error.has_value());
    EXPECT_EQ(cleared.error->message(), "database error: deleting is switched off");
    EXPECT_EQ(cleared.done, 1000u);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].done, 1000u);
    EXPECT_EQ(reports[0].total, 2500u);
    // The first batch is gone with its recording; the failing one is all there.
    EXPECT_EQ(query(store, "SELECT COUNT(*) FROM entries"), 1500);
    EXPECT_EQ(query(store, "SELECT MIN(id) FROM entries"), 1001);
    EXPECT_FALSE(fs::exists(m_folder / "recordings" / "first-batch.wav"));
    EXPECT_TRUE(fs::exists(m_folder / "recordings" / "second-batch.wav"));
    // The index forgot exactly the deleted rows.
    EXPECT_EQ(store.list_entries({ "zebra entry", false, 10, 0 }).value().total, 1500);
    // "zebra entry 999" had id 1000, the last row of the first batch, so this checks the index
    // right at the edge of what was deleted.
    EXPECT_EQ(store.list_entries({ "zebra entry 999", false, 10, 0 }).value().total, 0);

    with_database(store, [](Database& db) { EXPECT_TRUE(db.execute_batch("DROP TRIGGER no_delete")); });
    // A new call counts from zero: it finds the 1500 entries left and reports those, not the 2500
    // of both runs together.
    cleared = store.clear_entries();
    EXPECT_FALSE(cleared.error.has_value());
    EXPECT_EQ(cleared.done, 1500u);
    EXPECT_EQ(store.list_entries({ "zebra", false, 10, 0 }).value().total, 0);
    EXPECT_FALSE(fs::exists(m_folder / "recordings" / "second-batch.wav"));
}

TEST_F(HistoryStoreTest, ABatchedImportThatFailsHalfWayCanBeRunAgainWithoutDuplicates)
{
    auto store = open_store();
    std::vector<NewHistoryEntry> entries;
    for (int i = 0; i < 2500; ++i)
        entries.push_back(entry(fmt::format("imported {}", i), 1000 + i));
    // The same entry twice in one file is added once.
    entries.push_back(entry("imported 7", 1007));
    // "imported 1500" lies in the second batch of 1000, so the first batch is committed before the
    // insertion fails.
    with_database(store, [](Database& db) {
        EXPECT_TRUE(db.execute_batch("CREATE TRIGGER no_insert BEFORE INSERT ON entries WHEN new.text = 'imported "
                                     "1500' BEGIN SELECT RAISE(ABORT, 'inserting is switched off'); END"));
    });
    std::vector<BatchProgress> reports;
    auto first = store.insert_entries(entries, Duplicates::Skip, [&](BatchProgress p) { reports.push_back(p); });
    ASSERT_TRUE(first.error.has_value());
    EXPECT_EQ(first.done.inserted, 1000u);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].done, 1000u);
    EXPECT_EQ(reports[0].total, entries.size());
    EXPECT_EQ(query(store, "SELECT COUNT(*) FROM entries"), 1000);
    // "imported 1499" was inserted just before the failing row and in the same batch, so it has to
    // be rolled back with it.
    EXPECT_EQ(store.list_entries({ "imported 1499", false, 10, 0 }).value().total, 0);

    with_database(store, [](Database& db) { EXPECT_TRUE(db.execute_batch("DROP TRIGGER no_insert")); });
    // Of the 2501 entries given, 1000 are already stored and the second "imported 7", equal in
    // text and time, repeats one of them: 1001 skipped and 1500 inserted. Duplicates are thus
    // recognised both against the database and within the list.
    auto again = store.insert_entries(entries, Duplicates::Skip);
    ASSERT_FALSE(again.error.has_value());
    EXPECT_EQ(again.done.inserted, 1500u);
    EXPECT_EQ(again.done.skipped, 1001u);
    EXPECT_EQ(query(store, "SELECT COUNT(*) FROM entries"), 2500);
    // As many different texts as rows, so none was stored twice by the two runs.
    EXPECT_EQ(query(store, "SELECT COUNT(DISTINCT text) FROM entries"), 2500);
    EXPECT_EQ(store.list_entries({ "imported 1499", false, 10, 0 }).value().total, 1);
}
