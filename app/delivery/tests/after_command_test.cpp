// The after-dictation command with real processes through /bin/sh.

#include "app/delivery/after_command.h"
#include "tobrin-base/testing/log_capture.h"
#include "tobrin-base/testing/temp_folder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tobrin::app;
using tobrin::base::LogLevel;
using tobrin::testing::CapturedRecord;
using tobrin::testing::LogCapture;
using namespace std::chrono_literals;

namespace {

// Passes the arguments on and turns an error result into a failed expectation plus a default
// outcome, so a test can read the fields without checking first. The expectation does not stop the
// test: after an error its later checks run on that default outcome.
AfterCommandOutcome run(std::string_view command, std::string_view text,
                        const std::optional<std::string>& language = std::nullopt, std::string_view model = "",
                        std::chrono::milliseconds limit = kAfterCommandTimeLimit)
{
    auto outcome = run_after_command(command, text, language, model, limit);
    EXPECT_TRUE(outcome.has_value()) << (outcome ? "" : outcome.error().message());
    return outcome.value_or(AfterCommandOutcome {});
}

// Gives a copy of the first record under the hook's target, or nothing when none was logged, so
// callers assert has_value() before they read it.
std::optional<CapturedRecord> hook_record(const LogCapture& capture)
{
    for (const auto& record : capture.records())
        if (record.target == "tobrin_lib::hook")
            return record;
    return std::nullopt;
}

std::string repeated(std::string_view piece, std::size_t count)
{
    std::string text;
    for (std::size_t i = 0; i < count; ++i)
        text += piece;
    return text;
}

} // namespace

TEST(RunAfterCommand, HandsTheTextOverThroughTheEnvironmentAndStandardInputOnly)
{
    // The capture has to exist, and the level has to let Info through, before the command runs: a
    // successful run is logged at Info.
    LogCapture capture;
    tobrin::base::set_max_log_level(LogLevel::Info);
    // Shell syntax in the dictated text stays text: it never reaches a command line.
    const std::string text = "h\u00e9llo 'quoted' \"double\" $(echo run) `echo run` ; exit 7\nline two";
    // Prints the three variables, each closed by a bar, then cat copies standard input, so the
    // text is expected twice. Were it expanded as shell code, "$(echo run)" would become "run" and
    // "exit 7" would change the exit code.
    auto outcome = run("printf '%s|%s|%s|' \"$TOBRIN_TEXT\" \"$TOBRIN_LANGUAGE\" \"$TOBRIN_MODEL\"; cat", text, "fr",
                       "whisper-small");
    EXPECT_EQ(outcome.output, text + "|fr|whisper-small|" + text);
    EXPECT_EQ(outcome.exit_code, 0);
    EXPECT_FALSE(outcome.timed_out);
    auto record = hook_record(capture);
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->level, LogLevel::Info);
    EXPECT_EQ(record->message, fmt::format("after-dictation command: exit 0 in {} ms", outcome.duration_ms));
}

TEST(RunAfterCommand, SetsAnEmptyLanguageAndCutsOnlyTheVariable)
{
    // The shell's ${NAME+set} gives "set" for a variable that exists even when it is empty, so
    // "set:" tells an empty language from an unset one.
    auto language = run("printf '%s:%s' \"${TOBRIN_LANGUAGE+set}\" \"$TOBRIN_LANGUAGE\"", "x");
    EXPECT_EQ(language.output, "set:");

    // 20,000 two-byte characters: the variable holds the first 16,000 (32,000 bytes),
    // standard input all of them.
    auto lengths = run("printf '%s ' \"$(printf '%s' \"$TOBRIN_TEXT\" | wc -c)\"; wc -c", repeated("\u00e9", 20000));
    // The inner wc counts the variable through its own pipe and leaves the command's standard
    // input to the last wc. printf '%s' adds no line feed, so both byte counts are exact.
    EXPECT_EQ(lengths.output, "32000 40000\n");
}

TEST(RunAfterCommand, KeepsTheFirstBytesOfAMegabyteOfOutput)
{
    // The last printf runs only once the pipeline has ended, so its text on standard error shows
    // that output beyond the cap did not leave the command stuck.
    auto outcome = run("head -c 3000000 /dev/zero | tr '\\0' x; printf 'bad \\377' >&2", "text");
    EXPECT_EQ(outcome.exit_code, 0);
    EXPECT_EQ(outcome.output, std::string(kAfterCommandOutputCap, 'x'));
    // Octal 377 is the byte 0xFF, which is not valid UTF-8 and comes back as U+FFFD.
    EXPECT_EQ(outcome.error_output, "bad \uFFFD");
}

TEST(RunAfterCommand, ACommandThatIgnoresItsInputEndsNormally)
{
    // 17 bytes times 100,000 is 1.7 MB, far more than a Linux pipe holds by default, so the
    // command exits while most of its input is still unwritten.
    auto outcome = run("exit 0", repeated("a long dictation ", 100000));
    EXPECT_EQ(outcome.exit_code, 0);
    EXPECT_FALSE(outcome.timed_out);
}

TEST(RunAfterCommand, LogsAFailingExitWithItsTrimmedStandardError)
{
    LogCapture capture;
    tobrin::base::set_max_log_level(LogLevel::Info);
    auto outcome = run("echo '  it went wrong  ' >&2; exit 3", "text");
    EXPECT_EQ(outcome.exit_code, 3);
    // The outcome keeps standard error as written, spaces and line feed included; only the log
    // message below is trimmed.
    EXPECT_EQ(outcome.error_output, "  it went wrong  \n");
    auto record = hook_record(capture);
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->level, LogLevel::Warn);
    EXPECT_EQ(record->message, fmt::format("after-dictation command: exit Some(3) in {} ms; stderr: it went wrong",
                                           outcome.duration_ms));
}

TEST(RunAfterCommand, KillsACommandThatNeverEndsWithItsChildren)
{
    LogCapture capture;
    tobrin::base::set_max_log_level(LogLevel::Info);
    // The limit is 15 s in the program; a second shows the same here.
    auto outcome = run("echo started >&2; sleep 60 & sleep 60", "text", std::nullopt, "", 1s);
    EXPECT_TRUE(outcome.timed_out);
    EXPECT_EQ(outcome.exit_code, std::nullopt);
    EXPECT_GE(outcome.duration_ms, 1000u);
    EXPECT_EQ(outcome.error_output, "started\n");
    auto record = hook_record(capture);
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->level, LogLevel::Warn);
    // The message names the limit, not the measured duration, so the text is exact.
    EXPECT_EQ(record->message, "after-dictation command killed after 1 s; stderr: started");
}

TEST(SpawnAfterCommand, RunsTheCommandOnAThreadOfItsOwn)
{
    tobrin::testing::TempFolder folder;
    auto fifo = folder.path() / "done";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Opened first without waiting for a writer; the command's write is the event.
    int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    spawn_after_command("printf '%s' \"$TOBRIN_TEXT\" > '" + fifo.string() + "'", "from the thread", "en", "m");
    pollfd watched { reader, POLLIN, 0 };
    ASSERT_EQ(::poll(&watched, 1, 10'000), 1) << "the command did not run";
    char buffer[64] = {};
    auto count = ::read(reader, buffer, sizeof buffer);
    ::close(reader);
    // A failed read returns -1, which must not become a huge length; it gives an empty string and
    // a plain mismatch.
    EXPECT_EQ(std::string(buffer, count > 0 ? static_cast<std::size_t>(count) : 0), "from the thread");
}

TEST(FirstChars, NeverCutsACharacter)
{
    struct Case {
        std::string text;
        std::size_t count;
        std::string expected;
    };
    const Case cases[] = {
        { "h\u00e9llo", 2, "h\u00e9" },
        { "\U0001F389\U0001F389", 1, "\U0001F389" },
        { "a\xff\xfe"
          "b",
          3, "a\xff\xfe" },
        { "short", 100, "short" },
        { "x", 0, "" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(first_chars(c.text, c.count), c.expected) << c.text;
}
