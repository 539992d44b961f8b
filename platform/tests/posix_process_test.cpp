// Real programs through /bin/sh: what they are given, what comes back, and the kill.

#include "platform/process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <poll.h>
#include <string>
#include <sys/syscall.h>
#include <unistd.h>

extern char** environ;

using namespace tobrin::platform;
using namespace std::chrono_literals;

namespace {

ProcessOutcome run_ok(ProcessRequest request)
{
    auto outcome = run_process(request);
    EXPECT_TRUE(outcome.has_value()) << (outcome ? "" : outcome.error().message());
    return outcome.value_or(ProcessOutcome {});
}

ProcessRequest shell(std::string command)
{
    ProcessRequest request;
    request.argv = shell_command(std::move(command));
    return request;
}

// Waits, up to the deadline, for the process to end (a zombie counts: it has ended).
bool process_ends_within(pid_t pid, std::chrono::milliseconds deadline)
{
    int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0)
        return errno == ESRCH;
    pollfd watched { fd, POLLIN, 0 };
    bool ended = ::poll(&watched, 1, static_cast<int>(deadline.count())) == 1;
    ::close(fd);
    return ended;
}

} // namespace

TEST(RunProcess, GivesTheEnvironmentAndStandardInputAndReturnsBothOutputs)
{
    ::setenv("TOBRIN_PROCESS_TEST_INHERITED", "from parent", 1);
    ::setenv("TOBRIN_PROCESS_TEST_REPLACED", "old", 1);
    auto request = shell("printf '%s|%s|%s|' \"$TOBRIN_PROCESS_TEST_INHERITED\" \"$TOBRIN_PROCESS_TEST_REPLACED\" "
                         "\"$TOBRIN_PROCESS_TEST_NEW\"; cat; echo oops >&2; exit 3");
    request.environment = { { "TOBRIN_PROCESS_TEST_REPLACED", "new" }, { "TOBRIN_PROCESS_TEST_NEW", "x y; $(z)" } };
    request.standard_input = "line one\nline two \xF0\x9F\x8E\x89\n";
    auto outcome = run_ok(request);
    EXPECT_EQ(outcome.output, "from parent|new|x y; $(z)|line one\nline two \xF0\x9F\x8E\x89\n");
    EXPECT_EQ(outcome.error_output, "oops\n");
    EXPECT_EQ(outcome.exit_code, 3);
    EXPECT_FALSE(outcome.timed_out);
    EXPECT_EQ(outcome.signal, std::nullopt);
    ::unsetenv("TOBRIN_PROCESS_TEST_INHERITED");
    ::unsetenv("TOBRIN_PROCESS_TEST_REPLACED");
}

// The program's record of what it set for itself, as a program hands it over: its
// environment less the names it set.
std::vector<std::string> environment_less_own_test_names()
{
    std::vector<std::string> entries;
    for (char** entry = environ; *entry; ++entry) {
        std::string_view text(*entry);
        std::string_view name = text.substr(0, text.find('='));
        if (name != "TOBRIN_PROCESS_TEST_OWN" && name != "TOBRIN_PROCESS_TEST_OWN_TOO")
            entries.emplace_back(text);
    }
    return entries;
}

TEST(RunProcess, InheritsTheHandedEnvironmentWithWhatTheRequestSets)
{
    ::setenv("TOBRIN_PROCESS_TEST_OWN", "ours", 1);
    ::setenv("TOBRIN_PROCESS_TEST_OWN_TOO", "ours", 1);
    ::setenv("TOBRIN_PROCESS_TEST_OWN_PREFIX", "inherited", 1);
    auto request = shell("printf '%s|%s|%s' \"${TOBRIN_PROCESS_TEST_OWN-unset}\" "
                         "\"${TOBRIN_PROCESS_TEST_OWN_TOO-unset}\" \"$TOBRIN_PROCESS_TEST_OWN_PREFIX\"");
    request.environment = { { "TOBRIN_PROCESS_TEST_OWN_TOO", "asked for" } };
    // Until a program hands its record over, its environment passes whole.
    EXPECT_EQ(run_ok(request).output, "ours|asked for|inherited");
    set_inherited_environment(&environment_less_own_test_names);
    EXPECT_EQ(run_ok(request).output, "unset|asked for|inherited");
    set_inherited_environment(nullptr);
    EXPECT_EQ(run_ok(request).output, "ours|asked for|inherited");
    ::unsetenv("TOBRIN_PROCESS_TEST_OWN");
    ::unsetenv("TOBRIN_PROCESS_TEST_OWN_TOO");
    ::unsetenv("TOBRIN_PROCESS_TEST_OWN_PREFIX");
}

TEST(RunProcess, KeepsTheFirstBytesOfATalkativeProgramWhichStillEndsNormally)
{
    // Three megabytes on each stream: far past the pipe's buffer, so a runner that
    // stopped reading at the cap would leave the program blocked until the kill.
    auto request = shell("head -c 3000000 /dev/zero | tr '\\0' a; head -c 3000000 /dev/zero | tr '\\0' b >&2");
    request.output_cap = 65536;
    request.time_limit = 60s;
    auto outcome = run_ok(request);
    EXPECT_EQ(outcome.exit_code, 0);
    EXPECT_FALSE(outcome.timed_out);
    EXPECT_EQ(outcome.output, std::string(65536, 'a'));
    EXPECT_EQ(outcome.error_output, std::string(65536, 'b'));
}

TEST(RunProcess, AProgramThatIgnoresItsInputEndsCleanly)
{
    // The program is gone before most of the input is written: the writes fail with a
    // broken pipe, which must neither end this test program nor the run.
    auto request = shell("exit 0");
    request.standard_input = std::string(4 << 20, 'x');
    auto outcome = run_ok(request);
    EXPECT_EQ(outcome.exit_code, 0);
    auto reads_a_little = shell("head -c 5");
    reads_a_little.standard_input = std::string(4 << 20, 'y');
    EXPECT_EQ(run_ok(reads_a_little).output, "yyyyy");
}

TEST(RunProcess, KillsTheProgramAndItsChildrenAtTheTimeLimit)
{
    auto request = shell("sleep 100 & echo $!; sleep 100");
    request.time_limit = 300ms;
    auto outcome = run_ok(request);
    EXPECT_TRUE(outcome.timed_out);
    EXPECT_EQ(outcome.exit_code, std::nullopt);
    EXPECT_EQ(outcome.signal, SIGKILL);
    EXPECT_GE(outcome.duration, 300ms);
    pid_t child = std::atoi(outcome.output.c_str());
    ASSERT_GT(child, 0) << outcome.output;
    EXPECT_TRUE(process_ends_within(child, 10s)) << "the background child outlived the kill";
}

TEST(RunProcess, StopsReadingShortlyAfterTheProgramEndedWhenAChildKeepsThePipe)
{
    // The shell ends at once; the child it leaves holds standard output open for a
    // minute. The run returns after the grace instead of waiting for the child.
    auto request = shell("sleep 60 & echo $!");
    request.output_grace = 100ms;
    auto outcome = run_ok(request);
    EXPECT_EQ(outcome.exit_code, 0);
    pid_t child = std::atoi(outcome.output.c_str());
    ASSERT_GT(child, 0) << outcome.output;
    ::kill(child, SIGKILL);
}

TEST(RunProcess, ReportsTheSignalThatEndedTheProgram)
{
    auto outcome = run_ok(shell("kill -TERM $$"));
    EXPECT_EQ(outcome.signal, SIGTERM);
    EXPECT_EQ(outcome.exit_code, std::nullopt);
    EXPECT_FALSE(outcome.timed_out);
}

TEST(RunProcess, RefusesWhatCannotBeStarted)
{
    ProcessRequest missing;
    missing.argv = { "/nonexistent/tobrin-program" };
    auto outcome = run_process(missing);
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().message(), "No such file or directory");

    auto nul_value = shell("true");
    nul_value.environment = { { "TOBRIN_TEXT", std::string("a\0b", 3) } };
    EXPECT_FALSE(run_process(nul_value).has_value());
    auto bad_name = shell("true");
    bad_name.environment = { { "A=B", "c" } };
    EXPECT_FALSE(run_process(bad_name).has_value());
    EXPECT_FALSE(run_process(ProcessRequest {}).has_value());
}
