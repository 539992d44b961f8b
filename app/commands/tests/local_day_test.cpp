// The start of the local day in zones whose clocks skip or repeat midnight, with the
// zones' real rules from tzdata; the expected instants are those the zone database
// gives (checked against Python's zoneinfo), as UTC times.

#include "zone_file.h"

#include "command_fixture.h"

#include <gtest/gtest.h>

#include <ctime>

using tobrin::app::commands::local_day_start_ms;
using tobrin::testing::ZoneFile;

namespace {

struct DayCase {
    std::string_view what;
    std::string zone;
    std::int64_t now_ms;
    std::int64_t day_start_ms;
};

// Unix milliseconds of a UTC date and time.
constexpr std::int64_t utc_ms(int year, unsigned month, unsigned day, int hour, int minute = 0)
{
    // Days from civil (Howard Hinnant's algorithm).
    int y = year - (month <= 2 ? 1 : 0);
    int era = (y >= 0 ? y : y - 399) / 400;
    unsigned yoe = static_cast<unsigned>(y - era * 400);
    unsigned doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    std::int64_t days = static_cast<std::int64_t>(era) * 146097 + static_cast<std::int64_t>(doe) - 719468;
    return ((days * 24 + hour) * 60 + minute) * 60 * 1000;
}

const DayCase kDays[] = {
    // Chile moved its clocks from 24:00 on 10 September 2022 to 01:00 (-04 to -03):
    // 11 September began at 01:00 local, 04:00 UTC.
    { "no midnight, Santiago", "America/Santiago", utc_ms(2022, 9, 11, 15), utc_ms(2022, 9, 11, 4) },
    { "the first instant itself", "America/Santiago", utc_ms(2022, 9, 11, 4), utc_ms(2022, 9, 11, 4) },
    { "the evening before", "America/Santiago", utc_ms(2022, 9, 11, 3, 59), utc_ms(2022, 9, 10, 4) },
    // Cuba: 00:00 became 01:00 on 12 March 2023 (-05 to -04).
    { "no midnight, Havana", "America/Havana", utc_ms(2023, 3, 12, 12), utc_ms(2023, 3, 12, 5) },
    // Lebanon: 00:00 became 01:00 on 27 March 2022 (+02 to +03).
    { "no midnight, Beirut", "Asia/Beirut", utc_ms(2022, 3, 27, 9), utc_ms(2022, 3, 26, 22) },
    // Cuba, 5 November 2023: 01:00 went back to 00:00, so midnight came twice; the day
    // starts at the first, also for an instant in the repeated hour.
    { "two midnights", "America/Havana", utc_ms(2023, 11, 5, 18), utc_ms(2023, 11, 5, 4) },
    { "in the repeated hour", "America/Havana", utc_ms(2023, 11, 5, 5, 30), utc_ms(2023, 11, 5, 4) },
    { "an ordinary day", "America/Santiago", utc_ms(2022, 6, 1, 12), utc_ms(2022, 6, 1, 4) },
    { "a half-hour zone", "Asia/Kolkata", utc_ms(2024, 1, 1, 0), utc_ms(2023, 12, 31, 18, 30) },
    { "UTC", "UTC", utc_ms(2024, 2, 29, 23, 59), utc_ms(2024, 2, 29, 0) },
    { "before 1970", "UTC", utc_ms(1969, 12, 31, 12), utc_ms(1969, 12, 31, 0) },
};

} // namespace

TEST(LocalDayStart, IsTheFirstInstantOfTheLocalDate)
{
    for (const auto& c : kDays) {
        SCOPED_TRACE(c.what);
        auto zone = ZoneFile::load(c.zone);
        ASSERT_TRUE(zone) << "tzdata lacks " << c.zone;
        EXPECT_EQ(local_day_start_ms(*zone, c.now_ms), c.day_start_ms);
        // Any instant of the same day gives the same start.
        EXPECT_EQ(local_day_start_ms(*zone, c.day_start_ms), c.day_start_ms);
    }
}

// The program's zone is the C library's: with TZ naming a zone, it must agree with
// that zone's rules on the days above.
TEST(LocalDayStart, TheSystemZoneFollowsTheCLibrary)
{
    for (const auto& c : kDays) {
        SCOPED_TRACE(c.what);
        tobrin::testing::ScopedVariable tz("TZ", ":" + c.zone);
        ::tzset();
        EXPECT_EQ(local_day_start_ms(*tobrin::app::commands::system_local_zone(), c.now_ms), c.day_start_ms);
    }
    ::tzset();
}
