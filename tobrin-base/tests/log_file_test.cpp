/*
 * Checks how log records become lines and how the log file is rotated, named, pruned and kept
 * private. The first tests call the formatting and naming functions directly; the rest open a
 * RotatingLogFile in a temporary folder, write records and then look at the names, sizes, contents
 * and modes found on disk. Time comes from a clock the test holds, so the names of rotated files
 * can be spelled out in full. Small size limits force a rotation after one or two records.
 */
#include "tobrin-base/log_file.h"
#include "tobrin-base/testing/file_modes.h"
#include "tobrin-base/testing/temp_folder.h"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <vector>

using namespace tobrin::base;
using tobrin::testing::mode_of;
using tobrin::testing::read_text;
using tobrin::testing::TempFolder;
using tobrin::testing::write_text;
namespace fs = std::filesystem;

namespace {

using namespace std::chrono;

// 2025-01-31 23:59:07 UTC
constexpr sys_seconds kSomeSecond = sys_days { year { 2025 } / 1 / 31 } + 23h + 59min + 7s;

// The function clock() returns captures the shared pointer, not the time behind it. A test can
// therefore assign to *clock.now after the log is open, and the log sees the new time at its next
// call. The extra 250 ms must not show in file names, which stop at the second.
struct FixedClock {
    std::shared_ptr<system_clock::time_point> now = std::make_shared<system_clock::time_point>(kSomeSecond + 250ms);
    WallClock clock() const
    {
        return [now = now] { return *now; };
    }
};

// A directory iterator yields entries in no particular order, so the names are sorted before they
// are compared with a whole list. A '.' sorts before '_', which puts tobrin.log ahead of the
// rotated files and a name without a counter ahead of _001.
std::vector<std::string> names_in(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The length a record with this message takes in the file, line feed included.
std::size_t line_length(std::string_view message)
{
    // The part before the message takes 21 bytes here: 13 digits, INFO, t and three tabs. An empty
    // message thus gives 22 and one of 100 bytes gives 122.
    return format_log_line(kSomeSecond, LogLevel::Info, "t", message).size() + 1;
}

// Runs the test in another time zone, whatever the machine's, and puts the old one back.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* zone)
    {
        // The old value is copied before setenv, because the pointer from getenv may not survive a
        // change to the variable.
        if (const char* old = std::getenv("TZ"))
            m_old = old;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~ScopedTimeZone()
    {
        // An empty optional means TZ was not set at all, which differs from set but empty, so the
        // variable is removed again. The tzset that follows makes the C library take up the
        // restored zone.
        if (m_old)
            ::setenv("TZ", m_old->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }
    // A copy would restore the zone a second time, at the end of its own life.
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

private:
    std::optional<std::string> m_old;
};

// Opens a log with the usual number of kept files. A failed open is recorded as a test failure and
// comes back as null, so a test that goes on to use the pointer relies on the open having worked.
std::shared_ptr<RotatingLogFile> open_log(const fs::path& folder, const FixedClock& clock,
                                          std::uint64_t max_bytes = kLogMaxBytes)
{
    auto opened = RotatingLogFile::open(
        folder, { .max_bytes = max_bytes, .kept_files = kLogKeptFiles, .clock = clock.clock() });
    EXPECT_TRUE(opened.has_value()) << (opened ? std::string() : opened.error().message());
    return opened.value_or(nullptr);
}

} // namespace

TEST(LogLine, HasFourTabSeparatedFields)
{
    auto when = kSomeSecond + 999ms + 999us; // truncated, not rounded
    EXPECT_EQ(format_log_line(when, LogLevel::Info, "tobrin_lib", "Tobrin exiting"),
              "1738367947999\tINFO\ttobrin_lib\tTobrin exiting");
    // A time before 1970 is written as 0, not as a negative number. The tab inside the message
    // stays as it is, so a reader has to split at the first three tabs only.
    EXPECT_EQ(format_log_line(system_clock::time_point(-5s), LogLevel::Warn, "x", "a\tb"), "0\tWARN\tx\ta\tb");
}

// A record begins with its digits, so a space after each line break marks what follows as a
// continuation. CR LF counts as one break and gets one space, while LF CR is two breaks and gets
// two. A CR at the very end gets its space too, which keeps it apart from the line feed that ends
// the record.
TEST(LogLine, ContinuationLinesCannotPassForRecords)
{
    struct Case {
        std::string_view message;
        std::string_view written;
    };
    // Messages that try to smuggle in a record of their own, behind each kind of line
    // break a reader may honour.
    constexpr Case kCases[] = {
        { "first\n1738367947000\tERROR\tforged\tx", "first\n 1738367947000\tERROR\tforged\tx" },
        { "first\r1738367947000\tERROR\tforged\tx", "first\r 1738367947000\tERROR\tforged\tx" },
        { "first\r\n1738367947000\tERROR\tforged\tx", "first\r\n 1738367947000\tERROR\tforged\tx" },
        { "a\n\rb", "a\n \r b" },
        { "a\r\r\nb", "a\r \r\n b" },
        { "ends with CR\r", "ends with CR\r " },
        { "no break", "no break" },
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(format_log_line(kSomeSecond, LogLevel::Info, "tobrin_lib", c.message),
                  fmt::format("1738367947000\tINFO\ttobrin_lib\t{}", c.written));
    }
}

// The whole name has to match, with two-digit time fields and a three-digit counter: a second
// written as 7 or a counter written as 1 is refused. Pruning depends on this, since a name
// accepted here may be deleted.
TEST(RotatedLogName, AcceptsOnlyNamesTheRotationProduces)
{
    struct Case {
        std::string_view name;
        bool rotated;
    };
    constexpr Case kCases[] = {
        { "tobrin_2025-01-31_23-59-07.log", true },
        { "tobrin_2025-01-31_23-59-07_001.log", true },
        { "tobrin.log", false },
        { "tobrin_notes.log", false },
        { "tobrin.log.old", false },
        { "tobrin_x.txt", false },
        { "tobrin_2025-01-31_23-59-07.log.bak", false },
        { "tobrin_2025-01-31_23-59-7.log", false },
        { "tobrin_2025-01-31_23-59-07_1.log", false },
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_rotated_log_name(c.name), c.rotated);
    }
}

// Unix time 1700000000 is 2023-11-14 22:13:20 UTC.
TEST(RotatedLogName, NamesTheUtcSecondAndAFurtherFileInIt)
{
    auto when = std::chrono::system_clock::from_time_t(1700000000) + std::chrono::milliseconds(999);
    // The 999 ms are dropped, so the name stays at second 20. Index 0 adds no counter; 12 is
    // padded to _012.
    EXPECT_EQ(rotated_log_name(when, 0), "tobrin_2023-11-14_22-13-20.log");
    EXPECT_EQ(rotated_log_name(when, 12), "tobrin_2023-11-14_22-13-20_012.log");
    EXPECT_TRUE(is_rotated_log_name(rotated_log_name(when, 999)));
}

TEST(RotatingLogFile, RotatesOnlyWhenTheNextLineWouldPassTheLimit)
{
    TempFolder folder;
    FixedClock clock;
    const std::uint64_t limit = 200;
    auto log = open_log(folder.path(), clock, limit);
    std::string first(100, 'a');
    log->write(LogLevel::Info, "t", first);
    std::size_t used = line_length(first);
    // Exactly filling the file is still allowed.
    std::string filler(limit - used - line_length(""), 'b');
    // The first line used 122 of the 200 bytes and an empty one needs 22, so the filler is 56
    // bytes long. This line takes 78 and brings the file to exactly 200.
    log->write(LogLevel::Info, "t", filler);
    EXPECT_EQ(fs::file_size(log->path()), limit);
    EXPECT_EQ(names_in(folder.path()), std::vector<std::string> { "tobrin.log" });

    // One more line of 23 bytes would make 223, so the full file is moved away first and the new
    // line starts an empty one.
    log->write(LogLevel::Info, "t", "c");
    EXPECT_EQ(names_in(folder.path()), (std::vector<std::string> { "tobrin.log", "tobrin_2025-01-31_23-59-07.log" }));
    EXPECT_EQ(fs::file_size(folder / "tobrin_2025-01-31_23-59-07.log"), limit);
    EXPECT_EQ(read_text(log->path()), format_log_line(*clock.now, LogLevel::Info, "t", "c") + "\n");
}

// The line takes 522 bytes against a limit of 50. Rotating could not make it fit and would only
// set an empty file aside, so it is written whole.
TEST(RotatingLogFile, NeverRotatesBeforeTheFirstLineOfAnEmptyFile)
{
    TempFolder folder;
    FixedClock clock;
    auto log = open_log(folder.path(), clock, 50);
    log->write(LogLevel::Info, "t", std::string(500, 'x'));
    EXPECT_EQ(names_in(folder.path()), std::vector<std::string> { "tobrin.log" });
}

// At open there is no next line to measure, so the size alone decides: 100 bytes at a limit of 100
// are rotated out at once, while 99 stay in place and are appended to later.
TEST(RotatingLogFile, RotatesAFullFileFoundAtStart)
{
    for (std::uint64_t size : { std::uint64_t { 100 }, std::uint64_t { 99 } }) {
        SCOPED_TRACE(size);
        TempFolder folder;
        FixedClock clock;
        write_text(folder / "tobrin.log", std::string(size, 'x'));
        auto log = open_log(folder.path(), clock, 100);
        EXPECT_EQ(fs::exists(folder / "tobrin_2025-01-31_23-59-07.log"), size == 100);
        EXPECT_EQ(fs::file_size(log->path()), size == 100 ? 0 : size);
    }
}

TEST(RotatingLogFile, KeepsFiveRotatedFilesAndLeavesForeignFilesAlone)
{
    TempFolder folder;
    FixedClock clock;
    const std::vector<std::string> old = {
        "tobrin_2020-01-01_00-00-01.log", "tobrin_2020-01-01_00-00-02.log", "tobrin_2020-01-01_00-00-03.log",
        "tobrin_2020-01-01_00-00-04.log", "tobrin_2020-01-01_00-00-05.log",
    };
    for (const auto& name : old)
        write_text(folder / name, "old");
    // These come close to a rotated name without matching it. The .bak file carries the oldest
    // date of all, so pruning by prefix and order alone would delete it first.
    const std::vector<std::string> foreign = { "tobrin.log.old", "tobrin_x.txt", "tobrin_notes.log",
                                               "tobrin_2019-01-01_00-00-00.log.bak" };
    for (const auto& name : foreign)
        write_text(folder / name, "keep me");

    // With a limit of 10 any line is too long, so the second record rotates the first one out.
    // That makes six rotated files, and the oldest has to go.
    auto log = open_log(folder.path(), clock, 10);
    log->write(LogLevel::Info, "t", "first");
    log->write(LogLevel::Info, "t", "second");

    auto names = names_in(folder.path());
    EXPECT_EQ(std::count_if(names.begin(), names.end(), [](const std::string& n) { return is_rotated_log_name(n); }),
              5);
    EXPECT_FALSE(fs::exists(folder / old[0]));
    EXPECT_TRUE(fs::exists(folder / old[1]));
    EXPECT_TRUE(fs::exists(folder / "tobrin_2025-01-31_23-59-07.log"));
    for (const auto& name : foreign)
        EXPECT_EQ(read_text(folder / name), "keep me") << name;
}

// The clock stands still, so three rotations want the same name. The counter keeps a later one
// from replacing an earlier file, and each file must still hold its own record.
TEST(RotatingLogFile, LosesNothingWhenRotatingSeveralTimesInOneSecond)
{
    TempFolder folder;
    FixedClock clock;
    auto log = open_log(folder.path(), clock, 10);
    for (std::string_view message : { "one", "two", "three", "four" })
        log->write(LogLevel::Info, "t", message);

    EXPECT_EQ(names_in(folder.path()), (std::vector<std::string> { "tobrin.log", "tobrin_2025-01-31_23-59-07.log",
                                                                   "tobrin_2025-01-31_23-59-07_001.log",
                                                                   "tobrin_2025-01-31_23-59-07_002.log" }));
    EXPECT_NE(read_text(folder / "tobrin_2025-01-31_23-59-07.log").find("\tone"), std::string::npos);
    EXPECT_NE(read_text(folder / "tobrin_2025-01-31_23-59-07_001.log").find("\ttwo"), std::string::npos);
    EXPECT_NE(read_text(folder / "tobrin_2025-01-31_23-59-07_002.log").find("\tthree"), std::string::npos);
    EXPECT_NE(read_text(folder / "tobrin.log").find("\tfour"), std::string::npos);
}

TEST(RotatingLogFile, CreatesMissingFoldersAndFailsCleanlyWhenItCannot)
{
    TempFolder folder;
    FixedClock clock;
    auto nested = open_log(folder / "a/b/logs", clock);
    ASSERT_NE(nested, nullptr);
    EXPECT_TRUE(fs::exists(folder / "a/b/logs/tobrin.log"));

    write_text(folder / "blocker", "a file where the folder should be");
    // A regular file stands where a parent folder is needed, so the folder cannot be made. The
    // call bypasses open_log, which would count the expected error as a failure.
    auto blocked = RotatingLogFile::open(folder / "blocker/logs");
    EXPECT_FALSE(blocked.has_value());
}

TEST(RotatingLogFile, KeepsTheNewestFilesWhenTheClocksGoBack)
{
    // New York's rule, written out so that no zone database is needed. On 2025-11-02
    // at 06:00 UTC the local clocks go back from 02:00 to 01:00.
    ScopedTimeZone new_york("EST5EDT,M3.2.0,M11.1.0");
    TempFolder folder;
    FixedClock clock;
    // This is 01:30 local time, half an hour before the change, so records 0 to 2 fall before it
    // and record 3 right on it.
    const sys_seconds start = sys_days { year { 2025 } / 11 / 2 } + 5h + 30min;
    *clock.now = start;
    auto log = open_log(folder.path(), clock, 10);

    // Every record after the first rotates the one before it out: eight records, seven
    // rotations, ten minutes apart across the change.
    for (int i = 0; i < 8; ++i) {
        *clock.now = start + i * 10min;
        log->write(LogLevel::Info, "t", fmt::format("record {}", i));
    }

    // Each file is named by the moment it was rotated out: record i at record i + 1.
    const std::vector<std::string> newest = {
        "tobrin.log",
        "tobrin_2025-11-02_06-00-00.log", // record 2, at 01:00 local after 01:50 local
        "tobrin_2025-11-02_06-10-00.log",
        "tobrin_2025-11-02_06-20-00.log",
        "tobrin_2025-11-02_06-30-00.log",
        "tobrin_2025-11-02_06-40-00.log", // record 6
    };
    // Seven rotations leave the last five files, so records 0 and 1, rotated out at 05:40 and
    // 05:50 UTC, are gone. Names in local time would run from 01:50 back to 01:00, and pruning by
    // name would then drop newer files in favour of older ones.
    ASSERT_EQ(names_in(folder.path()), newest);
    // Record i sits at index i - 1 because tobrin.log takes index 0 and record 2 is the oldest one
    // left.
    for (int i = 2; i < 7; ++i)
        EXPECT_NE(read_text(folder / newest[i - 1]).find(fmt::format("\trecord {}", i)), std::string::npos)
            << newest[i - 1];
    EXPECT_NE(read_text(log->path()).find("\trecord 7"), std::string::npos);
}

TEST(RotatingLogFile, IsReadableByItsOwnerOnly)
{
    TempFolder folder;
    FixedClock clock;
    // A file an earlier version left readable by everyone.
    write_text(folder / "tobrin.log", "");
    // The mode is set explicitly so that the starting point does not depend on the umask of the
    // test run.
    ASSERT_EQ(::chmod((folder / "tobrin.log").c_str(), 0644), 0);

    auto log = open_log(folder.path(), clock, 10);
    EXPECT_EQ(mode_of(log->path()), 0600u);
    // The second record rotates the first out, so both the file moved away and the one created in
    // its place are checked.
    log->write(LogLevel::Info, "t", "dictated words");
    log->write(LogLevel::Info, "t", "more dictated words");
    EXPECT_EQ(mode_of(folder / "tobrin_2025-01-31_23-59-07.log"), 0600u);
    EXPECT_EQ(mode_of(log->path()), 0600u);

    TempFolder fresh;
    auto created = open_log(fresh.path(), clock);
    EXPECT_EQ(mode_of(created->path()), 0600u);
}
