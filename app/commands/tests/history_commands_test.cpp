/*
 * Runs the page's history commands (list, star, delete, audio path, clear) against a real history
 * store and checks the answers, the rows left behind and the events sent. Rows mostly come from
 * helpers that write to the store directly; SQL is used where a test needs many rows or a trigger
 * that interferes. Counting the events also empties the recorder, so each count covers what
 * happened since the one before and the order of the checks matters. A successful write is
 * expected to announce itself once, while reads and refused calls announce nothing.
 */
#include "command_fixture.h"
#include "history_entries.h"
#include "tobrin-store/history_store_state.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

using tobrin::store::NewHistoryEntry;
using tobrin::testing::add_entry;
using tobrin::testing::add_text;
using tobrin::testing::CommandFixture;
using tobrin::testing::history_changes;
using tobrin::testing::listed_ids;
using tobrin::testing::stored_count;
using tobrin::testing::write_file;
using Json = nlohmann::json;
using Ids = std::vector<std::int64_t>;

namespace {

// Seven entries, the newest last; two share a creation time.
class HistoryListing : public ::testing::Test {
protected:
    // The tests below use the ids 1 to 7 as literals, so the order of these inserts is part of the
    // fixture.
    void SetUp() override
    {
        add_text(fixture, "Hello World", 1000); // 1
        add_text(fixture, "50% off", 2000);     // 2
        add_text(fixture, "a_b", 3000);         // 3
        add_text(fixture, "axb", 4000);         // 4
        // The literal is split because a hex escape takes in every hex digit that follows: without
        // the break, the "c" of "clair" would become part of the second escape.
        add_text(fixture,
                 "\xc3\x89"
                 "clair",
                 5000);                                                                        // 5: Éclair
        add_entry(fixture, { .created_at = 6000, .text = "tidy", .raw_text = "secret word" }); // 6
        add_text(fixture, "same time", 6000);                                                  // 7
        // Stars entry 6 through the command itself, which also sends an event. The events are then
        // dropped, so that a test starts counting from zero.
        ASSERT_EQ(fixture.call("set_history_starred", { { "id", 6 }, { "starred", true } }), "null");
        fixture.test.events->take_all();
    }

    CommandFixture fixture;
};

} // namespace

TEST_F(HistoryListing, PagesSearchesAndFiltersNewestFirst)
{
    struct Case {
        Json query;
        Ids ids;
        std::int64_t total;
    };
    // Entries 6 and 7 share the time 6000; the one with the greater id comes first.
    const Ids all { 7, 6, 5, 4, 3, 2, 1 };
    // "total" counts all the matches, not the rows returned: offset 100 gives no rows but still 7.
    // A limit of 0 is raised to 1 and so gives the newest entry. Limit 2 with offset 1 skips entry
    // 7 and gives 6 and 5. Null fields, unknown keys and a blank search act as if they had been
    // left out.
    const Case cases[] = {
        { Json::object(), all, 7 },
        { { { "limit", 0 } }, { 7 }, 7 },
        { { { "limit", 2 }, { "offset", 1 } }, { 6, 5 }, 7 },
        { { { "offset", 100 } }, {}, 7 },
        { { { "search", "   " } }, all, 7 },
        { { { "search", nullptr }, { "limit", nullptr }, { "offset", nullptr }, { "starredOnly", nullptr } }, all, 7 },
        { { { "unknownKey", 1 } }, all, 7 },
        // ASCII letters match whatever their case; the search is trimmed.
        { { { "search", "  hello " } }, { 1 }, 1 },
        // The LIKE wildcards are the characters themselves.
        { { { "search", "0%" } }, { 2 }, 1 },
        { { { "search", "a_b" } }, { 3 }, 1 },
        // Other letters only as written.
        { { { "search", "\xc3\xa9"
                        "clair" } },
          {},
          0 },
        // The text before a clean-up is searched too.
        { { { "search", "secret" } }, { 6 }, 1 },
        { { { "starredOnly", true } }, { 6 }, 1 },
        { { { "starredOnly", true }, { "search", "hello" } }, {}, 0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query.dump());
        auto page = fixture.value("list_history", { { "query", c.query } });
        EXPECT_EQ(listed_ids(page), c.ids);
        EXPECT_EQ(page["total"], c.total);
    }
    // Listing is a read, so none of the queries above may have sent an event.
    EXPECT_EQ(history_changes(fixture), 0);
}

// Compares the whole answer as text, which also pins the order of the keys, the fields that are
// null rather than absent, and the accented letter being written as itself and not as an escape.
TEST_F(HistoryListing, AnswersEachEntryInThePagesForm)
{
    EXPECT_EQ(fixture.call("list_history", { { "query", { { "limit", 2 }, { "offset", 1 } } } }),
              R"({"entries":[{"id":6,"createdAt":6000,"text":"tidy","rawText":"secret word","durationMs":0,)"
              R"("language":null,"engine":"local","model":"","starred":true,"hasAudio":false},)"
              R"({"id":5,"createdAt":5000,"text":"Éclair","rawText":null,"durationMs":0,"language":null,)"
              R"("engine":"local","model":"","starred":false,"hasAudio":false}],"total":7})");
}

TEST(ListHistory, RefusesAQueryOfTheWrongShape)
{
    struct Case {
        Json args;
        std::string_view reason;
    };
    // A null query is refused, although null is accepted for the fields inside it. The numbers sit
    // at the edges of a u32: -1 lies just below the range, and 4294967296 is one more than the
    // greatest value, 4294967295, which the last check of this test accepts.
    const Case cases[] = {
        { Json::object(), "command list_history missing required key query" },
        { { { "query", "recent" } }, R"(invalid type: string "recent", expected struct UiHistoryQuery)" },
        { { { "query", nullptr } }, "invalid type: null, expected struct UiHistoryQuery" },
        { { { "query", Json::array() } }, "invalid type: sequence, expected struct UiHistoryQuery" },
        { { { "query", { { "limit", -1 } } } }, "invalid value: integer `-1`, expected u32" },
        { { { "query", { { "limit", 2.5 } } } }, "invalid type: floating point `2.5`, expected u32" },
        { { { "query", { { "offset", 4294967296 } } } }, "invalid value: integer `4294967296`, expected u32" },
        { { { "query", { { "search", 5 } } } }, "invalid type: integer `5`, expected a string" },
        { { { "query", { { "starredOnly", "yes" } } } }, R"(invalid type: string "yes", expected a boolean)" },
    };
    CommandFixture fixture;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.dump());
        // All the reasons share one prefix that names "query", even where the fault lies in a
        // field inside it.
        EXPECT_EQ(refusal_text(fixture.call("list_history", c.args)),
                  fmt::format("invalid args `query` for command `list_history`: {}", c.reason));
    }
    // The largest page and offset the page may ask for are taken.
    EXPECT_EQ(fixture.call("list_history", { { "query", { { "limit", 4294967295u }, { "offset", 4294967295u } } } }),
              R"({"entries":[],"total":0})");
}

TEST(SetHistoryStarred, StarsAnnouncesEveryWriteAndRefusesAMissingEntry)
{
    CommandFixture fixture;
    auto entry = add_text(fixture, "keep me", 1000);
    // The second round stars an entry that is starred already. It is still a write and still
    // announced, hence two events below.
    for (int round = 0; round < 2; ++round)
        EXPECT_EQ(fixture.call("set_history_starred", { { "id", entry.id }, { "starred", true } }), "null");
    EXPECT_EQ(history_changes(fixture), 2);
    // The inner dereference takes the result of the read, the outer arrow the entry that may be
    // absent.
    EXPECT_TRUE((*fixture.test.core->history().get_entry(entry.id))->starred);

    EXPECT_EQ(refusal_text(fixture.call("set_history_starred", { { "id", 99 }, { "starred", true } })),
              "history entry 99 not found");
    EXPECT_EQ(
        refusal_text(fixture.call("set_history_starred", { { "id", entry.id }, { "starred", "no" } })),
        R"(invalid args `starred` for command `set_history_starred`: invalid type: string "no", expected a boolean)");
    // The count above emptied the recorder, so this one covers just the two refused calls.
    EXPECT_EQ(history_changes(fixture), 0);
    EXPECT_EQ(fixture.call("set_history_starred", { { "id", entry.id }, { "starred", false } }), "null");
    EXPECT_FALSE((*fixture.test.core->history().get_entry(entry.id))->starred);
}

TEST(DeleteHistoryEntry, RemovesTheEntryWithItsRecording)
{
    CommandFixture fixture;
    // The file lies in the recordings folder, like a dictation's own recording. Its content is a
    // few placeholder bytes, as the test looks only at whether it exists.
    auto recording = fixture.test.core->history().recordings_folder() / "one.wav";
    write_file(recording);
    auto entry = add_entry(fixture, { .created_at = 1000, .text = "bye", .audio_path = recording });
    auto other = add_text(fixture, "stays", 2000);

    EXPECT_EQ(fixture.call("delete_history_entry", { { "id", entry.id } }), "null");
    EXPECT_EQ(history_changes(fixture), 1);
    EXPECT_FALSE(std::filesystem::exists(recording));
    EXPECT_EQ(listed_ids(fixture.value("list_history", { { "query", Json::object() } })), Ids { other.id });

    // Deleting the same id a second time is an error and not a quiet success, and it announces
    // nothing.
    EXPECT_EQ(refusal_text(fixture.call("delete_history_entry", { { "id", entry.id } })),
              fmt::format("history entry {} not found", entry.id));
    EXPECT_EQ(history_changes(fixture), 0);
}

// The recordings folder is open to the page's player from start-up on; no answer of
// this command may hand the page a path outside it, however the entry names one. The
// list's hasAudio (the play button) says the same of every entry: a file transcription's
// own file and a linked recording have none.
TEST(GetHistoryAudioPath, AnswersOnlyPlayableFilesInsideTheRecordingsFolderAsTheListSays)
{
    CommandFixture fixture;
    auto recordings = fixture.test.core->history().recordings_folder();
    auto outside = fixture.test.folder.path() / "elsewhere" / "secret.wav";
    // The file outside really exists, so a null answer for it comes from where it lies and not
    // from its being absent.
    write_file(outside);
    write_file(recordings / "kept.wav");
    write_file(recordings / "2024" / "nested.wav");
    std::filesystem::create_directories(recordings / "folder.wav");
    // Three kinds of link: to a file outside, to a recording inside, and to a folder outside. The
    // second is refused too, although its target could be played directly, so a link is not
    // accepted on the strength of where it leads.
    std::filesystem::create_symlink(outside, recordings / "link.wav");
    std::filesystem::create_symlink(recordings / "kept.wav", recordings / "inner-link.wav");
    std::filesystem::create_directory_symlink(outside.parent_path(), recordings / "linked-folder");

    // "answered" is the expectation for two commands at once: whether get_history_audio_path gives
    // the path, and whether the list says hasAudio.
    struct Case {
        std::string_view name;
        std::optional<std::filesystem::path> audio;
        bool answered;
    };
    const Case cases[] = {
        { "a recording", recordings / "kept.wav", true },
        { "a recording in a sub-folder", recordings / "2024" / "nested.wav", true },
        { "a file outside the folder (a transcribed file's own)", outside, false },
        { "a way out through ..", recordings / ".." / "elsewhere" / "secret.wav", false },
        { "a link to a file outside", recordings / "link.wav", false },
        { "a link to a recording", recordings / "inner-link.wav", false },
        { "a file behind a linked folder", recordings / "linked-folder" / "secret.wav", false },
        { "a folder", recordings / "folder.wav", false },
        { "a file that is gone", recordings / "pruned.wav", false },
        { "no recording", std::nullopt, false },
    };
    std::int64_t created_at = 1000;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each newer than the last, so the first row of the list is this one.
        auto entry = add_entry(fixture, { .created_at = ++created_at, .text = "x", .audio_path = c.audio });
        auto answer = fixture.call("get_history_audio_path", { { "id", entry.id } });
        ASSERT_TRUE(answer.has_value()) << answer.error().message();
        // An accepted path comes back exactly as the entry stores it, encoded as a JSON string; a
        // refused one is null and not an error.
        EXPECT_EQ(*answer, c.answered ? Json(c.audio->string()).dump() : "null");
        auto listed = fixture.value("list_history", { { "query", { { "limit", 1 } } } });
        ASSERT_EQ(listed["entries"].size(), 1u);
        EXPECT_EQ(listed["entries"][0]["id"], entry.id);
        EXPECT_EQ(listed["entries"][0]["hasAudio"], c.answered);
    }
    // An unknown id also answers null here, whereas starring or deleting one is refused with "not
    // found".
    EXPECT_EQ(fixture.call("get_history_audio_path", { { "id", 4242 } }), "null");
    EXPECT_EQ(history_changes(fixture), 0);
}

// The event is sent even though no row was deleted, unlike a clear that fails, which stays silent.
TEST(ClearHistory, AnEmptyHistoryStillAnnouncesOnce)
{
    CommandFixture fixture;
    EXPECT_EQ(fixture.call("clear_history"), "null");
    EXPECT_EQ(history_changes(fixture), 1);
}

TEST(ClearHistory, DeletesEveryEntryStarredOnesAndRecordingsIncluded)
{
    CommandFixture fixture;
    auto& history = fixture.test.core->history();
    // 1234 rows in one statement: three pages of the clear.
    ASSERT_TRUE(with_database(history, [](tobrin::store::Database& database) {
                    // The recursive query counts i from 1 to 1234 and uses it as the creation
                    // time. Every seventh row is starred, 176 in all, so a clear that spared
                    // starred entries would leave rows behind.
                    return database.execute_batch(
                        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1234) "
                        "INSERT INTO entries (created_at, text, engine, source, starred) "
                        "SELECT i, 'entry ' || i, 'local', 'dictation', i % 7 = 0 FROM n");
                }).has_value());
    auto recording = history.recordings_folder() / "last.wav";
    write_file(recording);
    add_entry(fixture, { .created_at = 5000, .text = "with audio", .audio_path = recording });

    // The largest page the page gets, whatever it asks for.
    auto page = fixture.value("list_history", { { "query", { { "limit", 5000 } } } });
    // 5000 rows are asked for and 1000 are given, while the total still counts everything: 1234
    // rows from the statement and the one with audio.
    EXPECT_EQ(page["entries"].size(), 1000u);
    EXPECT_EQ(page["total"], 1235);

    EXPECT_EQ(fixture.call("clear_history"), "null");
    EXPECT_EQ(stored_count(fixture), 0);
    EXPECT_FALSE(std::filesystem::exists(recording));
    // One event for the whole clear, although the rows are deleted over several pages.
    EXPECT_EQ(history_changes(fixture), 1);
}

// Another caller (a delete from the page, a prune) removes an entry between the
// clear's listing and its deletion: that entry is gone, which is what the clear wanted.
TEST(ClearHistory, AnEntryDeletedByAnotherCallerCountsAsDone)
{
    CommandFixture fixture;
    for (int i = 1; i <= 3; ++i)
        add_text(fixture, fmt::format("entry {}", i), i * 1000);
    // Deleting entry 3 (the newest, deleted first) takes entry 2 with it.
    ASSERT_TRUE(with_database(fixture.test.core->history(), [](tobrin::store::Database& database) {
                    return database.execute_batch("CREATE TRIGGER race AFTER DELETE ON entries WHEN old.id = 3 "
                                                  "BEGIN DELETE FROM entries WHERE id = 2; END");
                }).has_value());
    // Entry 2 has no row left when its turn comes. The clear goes on to entry 1 and answers
    // success, where delete_history_entry would report "not found".
    EXPECT_EQ(fixture.call("clear_history"), "null");
    EXPECT_EQ(stored_count(fixture), 0);
    EXPECT_EQ(history_changes(fixture), 1);
}

TEST(ClearHistory, AFailureRollsItsBatchBackWhole)
{
    CommandFixture fixture;
    for (int i = 1; i <= 3; ++i)
        add_text(fixture, fmt::format("entry {}", i), i * 1000);
    ASSERT_TRUE(with_database(fixture.test.core->history(), [](tobrin::store::Database& database) {
                    // Entry 1 is the oldest and so the last to be deleted. Entries 3 and 2 are
                    // already removed inside the transaction when the trigger aborts, and only a
                    // rollback can bring them back.
                    return database.execute_batch("CREATE TRIGGER keep BEFORE DELETE ON entries WHEN old.id = 1 "
                                                  "BEGIN SELECT RAISE(ABORT, 'entry 1 is kept'); END");
                }).has_value());
    auto answer = fixture.call("clear_history");
    ASSERT_FALSE(answer.has_value());
    EXPECT_TRUE(answer.error().message().starts_with("database error: ")) << answer.error().message();
    // The clear deletes in batches; the failing batch (here all three) is rolled back
    // whole, and with nothing deleted there is nothing to announce. The store's tests
    // hold a failure after a committed batch.
    EXPECT_EQ(listed_ids(fixture.value("list_history", { { "query", Json::object() } })), (Ids { 3, 2, 1 }));
    EXPECT_EQ(history_changes(fixture), 0);
}
