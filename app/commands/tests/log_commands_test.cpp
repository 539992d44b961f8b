/*
 * Turns log text back into entries and checks the result at two levels. Literal strings go
 * straight to parse_log_text, where each case fixes one rule for what starts a record and what
 * continues one. The get_logs command then runs through a CommandFixture on tobrin.log in the
 * fixture's logs folder, filled by the real RotatingLogFile or with exact bytes by write_file.
 * That file has to be in place before the command is called.
 */
#include "command_fixture.h"

#include "app/commands/log_commands.h"
#include "tobrin-base/log_file.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace tobrin::app::commands;
using tobrin::testing::CommandFixture;

namespace {

// Creates the folder first, since an ofstream does not, and writes in binary mode so that no
// platform turns a line feed into two bytes; the tail test counts on exact sizes.
void write_file(const std::filesystem::path& file, std::string_view bytes)
{
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::filesystem::path log_file(const CommandFixture& fixture)
{
    return fixture.test.core->logs_dir() / "tobrin.log";
}

} // namespace

TEST(ParseLogText, ReadsRecordsAndTheirContinuations)
{
    struct Case {
        std::string_view name;
        std::string_view text;
        std::vector<UiLogEntry> entries;
    };
    // A line starts a record when it begins with a signed 64-bit number, a tab, a known level word
    // and another tab. Other lines join the message before them after a line feed, losing one
    // leading space and no more: two spaces before "indented" leave one.
    const Case cases[] = {
        { "four fields",
          "1700000000000\tINFO\ttobrin_lib\tstarted\n",
          { { 1700000000000, "info", "tobrin_lib", "started" } } },
        { "level words in any case",
          "1\tWARN\ta\tx\n2\tWarn\tb\ty\n3\ttrace\tc\tz\n",
          { { 1, "warn", "a", "x" }, { 2, "warn", "b", "y" }, { 3, "trace", "c", "z" } } },
        { "signs and the 64-bit edge",
          "+5\tdebug\tt\tplus\n-5\terror\tt\tminus\n9223372036854775807\tinfo\tt\tmax\n",
          { { 5, "debug", "t", "plus" }, { -5, "error", "t", "minus" }, { 9223372036854775807, "info", "t", "max" } } },
        { "a time stamp beyond 64 bits continues the record",
          "1\tinfo\tt\tfirst\n9223372036854775808\tinfo\tt\tsecond\n",
          { { 1, "info", "t", "first\n9223372036854775808\tinfo\tt\tsecond" } } },
        { "another level word continues the record",
          "1\tinfo\tt\tfirst\n2\tNOTICE\tt\tsecond\n",
          { { 1, "info", "t", "first\n2\tNOTICE\tt\tsecond" } } },
        { "no tab after the level: a continuation; a tab: a record",
          "1\tinfo\tt\tfirst\n2\tinfo\n3\tinfo\t\n",
          { { 1, "info", "t", "first\n2\tinfo" }, { 3, "info", "", "" } } },
        { "tabs inside the message stay", "1\tinfo\tt\ta\tb\tc\n", { { 1, "info", "t", "a\tb\tc" } } },
        { "an indented line continues without its space, even when it looks like a record",
          "1\tinfo\tt\tline one\n line two\n 2\tinfo\tt\tpasted\n  indented\n",
          { { 1, "info", "t", "line one\nline two\n2\tinfo\tt\tpasted\n indented" } } },
        { "an empty line inside a message", "1\tinfo\tt\ta\n \n b\n", { { 1, "info", "t", "a\n\nb" } } },
        { "CR LF and lone CR break lines as LF does",
          "1\tinfo\tt\ta\r\n b\r c\r\n2\tinfo\tt\td\r\n",
          { { 1, "info", "t", "a\nb\nc" }, { 2, "info", "t", "d" } } },
        { "lines before the first record are dropped",
          " tail of a message\nnoise\n7\tinfo\tt\tkept\n",
          { { 7, "info", "t", "kept" } } },
        { "a last line without a line feed is a line",
          "1\tinfo\tt\ta\n2\tinfo\tt\tpartial",
          { { 1, "info", "t", "a" }, { 2, "info", "t", "partial" } } },
        { "bytes that are not UTF-8",
          "1\tinfo\tt\tbad \xFF\xC3 here\n",
          { { 1, "info", "t", "bad \xEF\xBF\xBD\xEF\xBF\xBD here" } } },
        { "nothing", "", {} },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // False says the text begins where the file begins, so the first record is whole and must
        // be kept.
        EXPECT_EQ(parse_log_text(c.text, false), c.entries);
    }
    // Cut inside the file: the first record may have lost its start.
    EXPECT_EQ(parse_log_text("0\tinfo\tt\tcut\n1\tinfo\tt\twhole\n", true),
              (std::vector<UiLogEntry> { { 1, "info", "t", "whole" } }));
}

TEST(GetLogs, ReadsBackWhatTheLogFileWrote)
{
    CommandFixture fixture;
    std::int64_t millis = 1'700'000'000'000;
    {
        // The clock moves on one millisecond per reading, so the three writes are stamped
        // 1700000000000, 1700000000001 and 1700000000002; any extra reading would shift the
        // expected values. The enclosing block lets go of the file before get_logs reads it.
        auto file = tobrin::base::RotatingLogFile::open(
            fixture.test.core->logs_dir(),
            { .clock = [&] { return std::chrono::system_clock::time_point(std::chrono::milliseconds(millis++)); } });
        ASSERT_TRUE(file.has_value());
        (*file)->write(tobrin::base::LogLevel::Info, "tobrin_lib", "first");
        (*file)->write(tobrin::base::LogLevel::Warn, "tobrin_lib::commands", "two lines\n 1\tINFO\tx\tlooks like one");
        (*file)->write(tobrin::base::LogLevel::Error, "", "crlf\r\nand\rcr\t\ttabs");
    }
    // The second message holds a line that looks like a record behind a space. That space
    // survives, so the writer must put one of its own in front for the parser to remove.
    EXPECT_EQ(fixture.value("get_logs", { { "limit", 10 } }), nlohmann::json::parse(R"([
                  {"ts":1700000000000,"level":"info","target":"tobrin_lib","message":"first"},
                  {"ts":1700000000001,"level":"warn","target":"tobrin_lib::commands",
                   "message":"two lines\n 1\tINFO\tx\tlooks like one"},
                  {"ts":1700000000002,"level":"error","target":"","message":"crlf\nand\ncr\t\ttabs"}])"));
    // The newest, oldest first; 0 counts as 1.
    auto newest = fixture.value("get_logs", { { "limit", 2 } });
    ASSERT_EQ(newest.size(), 2u);
    EXPECT_EQ(newest[0]["ts"], 1700000000001);
    EXPECT_EQ(fixture.value("get_logs", { { "limit", 0 } }).size(), 1u);
    // The keys in the page's order.
    EXPECT_TRUE(fixture.call("get_logs", { { "limit", 1 } })->starts_with(R"([{"ts":1700000000002,"level":"error",)"));
}

TEST(GetLogs, NoFileAnswersNoEntries)
{
    CommandFixture fixture;
    EXPECT_EQ(fixture.call("get_logs", { { "limit", 5 } }), "[]");
    // A folder standing where the file should be is no file either.
    std::filesystem::create_directories(log_file(fixture));
    EXPECT_EQ(fixture.call("get_logs", { { "limit", 5 } }), "[]");
}

TEST(GetLogs, AnswersAtMostFiveThousandEntries)
{
    CommandFixture fixture;
    std::string text;
    // Time stamps run from 0 to 5002, and the newest 5000 of them are 3 to 5002. The text stays
    // under 70 KB, so the limit on bytes read plays no part.
    for (int i = 0; i < 5003; ++i)
        text += fmt::format("{}\tinfo\tt\tm\n", i);
    write_file(log_file(fixture), text);
    auto entries = fixture.value("get_logs", { { "limit", 100000 } });
    ASSERT_EQ(entries.size(), kMaxLogEntries);
    EXPECT_EQ(entries.front()["ts"], 3);
    EXPECT_EQ(entries.back()["ts"], 5002);
}

TEST(GetLogs, ReadsOnlyTheLastTwoMebibytesAndDropsTheRecordCutThere)
{
    constexpr std::size_t kTail = 2'097'152;
    // With 0 the file is exactly kTail long and gives both entries. With 1 the tail starts right
    // at the first record, which is whole by chance but still dropped, because a read from inside
    // the file cannot tell.
    for (std::size_t extra : { 0, 1 }) {
        SCOPED_TRACE(extra);
        CommandFixture fixture;
        // A first record that fills the whole tail, then a short one; `extra` bytes
        // of an older record in front of both.
        std::string second = "2\tinfo\tt\tlast\n";
        std::string first = "1\tinfo\tt\t";
        // The prefix takes 9 bytes, the second record 14 and the line feed 1, so 2097128 letters
        // bring both records to 2097152 bytes together.
        first += std::string(kTail - first.size() - second.size() - 1, 'x') + "\n";
        write_file(log_file(fixture), std::string(extra, 'z') + first + second);
        auto entries = fixture.value("get_logs", { { "limit", 10 } });
        ASSERT_EQ(entries.size(), extra == 0 ? 2u : 1u);
        EXPECT_EQ(entries.back()["message"], "last");
    }
}
