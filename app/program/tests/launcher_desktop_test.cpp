// The installed `tobrin` is a launcher: a second launch hands over to the running
// program without loading it (GTK, WebKit, the engines), and two starts at once still
// leave one running.

#include "app/program/tests/program_under_test.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>

#ifndef TOBRIN_PROGRAM
#error "TOBRIN_PROGRAM must name the tobrin program"
#endif

namespace {

using namespace tobrin::testing;
namespace fs = std::filesystem;

class LauncherProgram : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!desktop_available())
            GTEST_SKIP() << "needs the test desktop (scripts/with-desktop)";
    }

    Sandbox sandbox;
};

// The launcher alone, in a prefix of its own with no program library beside it: what
// it does there it does without the program.
fs::path launcher_without_program(const Sandbox& sandbox)
{
    fs::path bin = sandbox.data() / "launcher-alone" / "bin";
    fs::create_directories(bin);
    fs::copy_file(TOBRIN_PROGRAM, bin / "tobrin", fs::copy_options::overwrite_existing);
    return bin / "tobrin";
}

TEST_F(LauncherProgram, HandsASecondLaunchOverWithoutLoadingTheProgram)
{
    FileWatch log(sandbox.log_file());
    Program running(TOBRIN_PROBE, { "--start-hidden" }, sandbox);
    ASSERT_TRUE(log.wait_for("starting, data in"));

    // The real launcher against the running program.
    EXPECT_EQ(Program(TOBRIN_PROGRAM, { "--toggle-profile", "3" }, sandbox).wait_exit(60s), 0);
    EXPECT_TRUE(log.wait_for("dictation command Toggle(2)"));

    // It needs nothing of the program to hand over...
    fs::path alone = launcher_without_program(sandbox);
    EXPECT_EQ(Program(alone.string(), { "--cancel", "--start-hidden" }, sandbox).wait_exit(60s), 0)
        << read_file(sandbox.output());
    EXPECT_TRUE(log.wait_for("dictation command Cancel"));
    // ...and the answer of a running program comes back through it as before.
    EXPECT_EQ(Program(alone.string(), { "--from-mossline" }, sandbox).wait_exit(60s), 1);
    EXPECT_NE(read_file(sandbox.output()).find("Tobrin: nothing of Mossline was found to import."), std::string::npos)
        << read_file(sandbox.output());
    EXPECT_FALSE(running.wait_exit(0ms)) << "the running program ended";

    // With nobody to hand over to, it opens the program, which is not there.
    Sandbox empty;
    EXPECT_EQ(Program(alone.string(), { "--toggle" }, empty).wait_exit(60s), 1);
    EXPECT_NE(read_file(empty.output()).find("Tobrin could not start: "), std::string::npos)
        << read_file(empty.output());
}

TEST_F(LauncherProgram, TwoStartsAtOnceLeaveOneRunning)
{
    FileWatch log(sandbox.log_file());
    Program first(TOBRIN_PROGRAM, { "--start-hidden" }, sandbox);
    Program second(TOBRIN_PROGRAM, { "--start-hidden" }, sandbox);
    ASSERT_TRUE(first.started() && second.started());
    ASSERT_TRUE(log.wait_for("starting, data in"));

    // One of them hands over and ends; the other goes on.
    auto deadline = in(120s);
    std::optional<int> first_code, second_code;
    while (!first_code && !second_code && millis_left(deadline) > 0) {
        first_code = first.wait_exit(100ms);
        if (!first_code)
            second_code = second.wait_exit(100ms);
    }
    ASSERT_TRUE(first_code || second_code) << "both are still running";
    EXPECT_EQ(first_code.value_or(0) + second_code.value_or(0), 0);
    Program& still = first_code ? second : first;
    EXPECT_FALSE(still.wait_exit(0ms)) << "neither stayed";
    EXPECT_EQ(count_of(log.text(), "starting, data in"), 1u) << log.text();
}

// What the program made in the runtime folder (its instance socket and lock file, the
// tray's images) is for its lifetime only: quitting leaves the folder as it found it,
// not until the next logout.
TEST_F(LauncherProgram, QuittingLeavesNothingInTheRuntimeFolder)
{
    FileWatch log(sandbox.log_file());
    Program running(TOBRIN_PROGRAM, { "--start-hidden" }, sandbox);
    // Until it logs, the launch below could be the one that becomes the instance.
    ASSERT_TRUE(log.wait_for("starting, data in"));
    // A second launch is taken only once the set-up (the tray with it) is done.
    ASSERT_EQ(Program(TOBRIN_PROGRAM, { "--cancel" }, sandbox).wait_exit(120s), 0) << read_file(sandbox.output());
    fs::path icons = sandbox.runtime() / TOBRIN_APP_ID / ("tray-" TOBRIN_APP_ID);
    ASSERT_TRUE(fs::is_directory(icons)) << "the tray made no icon folder";
    EXPECT_EQ(fs::status(icons).permissions(), fs::perms::owner_all);

    ::kill(running.pid(), SIGTERM);
    ASSERT_EQ(running.wait_exit(60s), 0) << read_file(sandbox.output());
    // Libraries keep their own things in the runtime folder (dconf, the sound server):
    // the program's are in a folder of its own.
    fs::path own = sandbox.runtime() / TOBRIN_APP_ID;
    std::vector<std::string> left;
    if (fs::exists(own))
        for (const auto& entry : fs::recursive_directory_iterator(own))
            left.push_back(entry.path().lexically_relative(own).string());
    EXPECT_FALSE(fs::exists(own)) << fmt::format("left: {}", fmt::join(left, ", "));
}

} // namespace
