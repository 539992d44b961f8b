#include "command_fixture.h"
#include "history_entries.h"
#include "tobrin-store/history_store_state.h"
#include "zone_file.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

using tobrin::store::EntrySource;
using tobrin::testing::add_entry;
using tobrin::testing::CommandFixture;
using Json = nlohmann::json;

namespace {

constexpr std::int64_t kMinute = 60 * 1000;
constexpr std::int64_t kHour = 60 * kMinute;
// 2024-03-10 00:00 UTC, and noon of that day: "now" in a zone at UTC.
constexpr std::int64_t kMidnight = 1710028800000;
constexpr std::int64_t kNoon = kMidnight + 12 * kHour;

// A fixture whose clock reads `now` in a zone that is always at UTC, so that the day
// starts at kMidnight whatever zone the machine runs in.
std::unique_ptr<CommandFixture> stats_fixture(
    std::int64_t now = kNoon,
    std::shared_ptr<const tobrin::app::commands::LocalZone> zone = std::make_shared<tobrin::testing::FixedZone>(0))
{
    auto fixture = std::make_unique<CommandFixture>();
    fixture->services->now_ms = [now] { return now; };
    fixture->services->local_zone = std::move(zone);
    return fixture;
}

// `words` words, spoken in `duration_ms`.
void add_dictation(CommandFixture& fixture, std::int64_t created_at, int words, std::uint64_t duration_ms = 0,
                   EntrySource source = EntrySource::Dictation)
{
    std::string text;
    for (int i = 0; i < words; ++i)
        text += i == 0 ? "word" : " word";
    add_entry(fixture, { .created_at = created_at, .text = text, .duration_ms = duration_ms, .source = source });
}

Json stats(std::uint64_t words_today, std::uint64_t dictations_today, std::uint64_t minutes, std::uint64_t total)
{
    return { { "wordsToday", words_today },
             { "dictationsToday", dictations_today },
             { "minutesSavedToday", minutes },
             { "wordsTotal", total } };
}

} // namespace

TEST(GetStats, CountsTodayFromTheDayStartOn)
{
    auto fixture = stats_fixture();
    EXPECT_EQ(fixture->call("get_stats"),
              R"({"wordsToday":0,"dictationsToday":0,"minutesSavedToday":0,"wordsTotal":0})");

    add_dictation(*fixture, kMidnight - 1, 7, 5000);    // a millisecond before: yesterday
    add_dictation(*fixture, kMidnight - 30 * kHour, 3); // the day before
    EXPECT_EQ(fixture->value("get_stats"), stats(0, 0, 0, 10));

    add_dictation(*fixture, kMidnight, 4);                               // exactly the day start
    add_dictation(*fixture, kNoon + 5 * kHour, 6, 0, EntrySource::File); // later than now: today too
    add_dictation(*fixture, kMidnight + kHour, 10);
    ASSERT_EQ(fixture->call("set_history_starred", { { "id", 5 }, { "starred", true } }), "null");
    // 20 words without recorded time: 0.5 minutes, rounded away from zero.
    EXPECT_EQ(fixture->value("get_stats"), stats(20, 3, 1, 30));
}

TEST(GetStats, MinutesSavedWeighTypingAgainstSpeaking)
{
    struct Case {
        int words;
        std::uint64_t recorded_ms;
        std::uint64_t minutes;
    };
    const Case cases[] = {
        { 130, 48000, 2 }, // 3.25 - 0.8 = 2.45
        { 100, 60000, 2 }, // 2.5 - 1 = 1.5, half away from zero
        { 10, 120000, 0 }, // negative
        { 400, 0, 10 },    { 0, 0, 0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{} words in {} ms", c.words, c.recorded_ms));
        auto fixture = stats_fixture();
        add_dictation(*fixture, kMidnight + kHour, c.words, c.recorded_ms);
        EXPECT_EQ(fixture->value("get_stats")["minutesSavedToday"], c.minutes);
    }
}

// Only the newest 10000 of the day's entries add their recorded time; the counts take
// all of them.
TEST(GetStats, TimesOnlyTheNewestEntriesOfABusyDay)
{
    auto fixture = stats_fixture();
    ASSERT_TRUE(with_database(fixture->test.core->history(), [](tobrin::store::Database& database) {
                    return database.execute(
                        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10000) "
                        "INSERT INTO entries (created_at, text, engine, source, duration_ms, word_count) "
                        "SELECT ?1 + i, 'w', 'local', 'dictation', 1000, 100 FROM n",
                        { kMidnight + kHour });
                }).has_value());
    // The oldest of the day, and the one left out of the timing: an hour of speech.
    add_dictation(*fixture, kMidnight + 1, 0, 60 * kMinute);
    // 1,000,000 words are 25000 minutes; 10000 s of speech are 166.67: 24833.33.
    EXPECT_EQ(fixture->value("get_stats"), stats(1000000, 10001, 24833, 1000000));
}

// Chile moved its clocks from 24:00 to 01:00 on 10 September 2022: 11 September had no
// midnight. Its day began at 01:00 local (04:00 UTC); the evening before is yesterday.
TEST(GetStats, ADayWithoutAMidnightStartsAtItsFirstInstant)
{
    auto santiago = tobrin::testing::ZoneFile::load("America/Santiago");
    ASSERT_TRUE(santiago) << "tzdata lacks America/Santiago";
    constexpr std::int64_t kFirstInstant = 1662868800000; // 2022-09-11 04:00 UTC, 01:00 local
    auto fixture = stats_fixture(kFirstInstant + 11 * kHour, santiago);
    add_dictation(*fixture, kFirstInstant - 8 * kHour, 5); // 2022-09-10, 20:00 local
    add_dictation(*fixture, kFirstInstant - 1, 3);         // 23:59:59.999 local, the last of the 10th
    add_dictation(*fixture, kFirstInstant, 2);
    add_dictation(*fixture, kFirstInstant + 2 * kHour, 4);
    EXPECT_EQ(fixture->value("get_stats"), stats(6, 2, 0, 14));
}

TEST(GetStats, ADatabaseFailureIsTheStoreErrorText)
{
    auto fixture = stats_fixture();
    add_dictation(*fixture, kMidnight + kHour, 3);
    ASSERT_TRUE(with_database(fixture->test.core->history(), [](tobrin::store::Database& database) {
                    return database.execute_batch("ALTER TABLE entries RENAME TO gone");
                }).has_value());
    auto answer = fixture->call("get_stats");
    ASSERT_FALSE(answer.has_value());
    EXPECT_TRUE(answer.error().message().starts_with("database error: ")) << answer.error().message();
}
