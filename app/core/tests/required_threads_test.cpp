/*
 * Tests the loop that keeps a required thread running and the budget that limits its restarts.
 * run_required runs the body, asks whether it is still wanted, and then either spends a restart
 * from the budget or gives up through the callback. The bodies here are plain lambdas run in
 * place, so run counts are exact.
 */
#include "app/core/required_threads.h"

#include "tobrin-base/testing/log_capture.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace tobrin::app;
using namespace std::chrono_literals;

TEST(RestartBudget, AllowsAFewRestartsPerWindow)
{
    auto now = std::chrono::steady_clock::time_point {};
    // The clock lambda captures `now` by reference, so adding to `now` moves the budget's time
    // without waiting.
    RestartBudget budget(3, 10min, [&] { return now; });
    EXPECT_TRUE(budget.allow_restart());
    now += 1min;
    EXPECT_TRUE(budget.allow_restart());
    now += 1min;
    EXPECT_TRUE(budget.allow_restart());
    now += 1min;
    EXPECT_FALSE(budget.allow_restart()); // four deaths within ten minutes
    // The time is now minute 12, so the restarts granted at minutes 0 and 1 are more than ten
    // minutes old and no longer count against the limit of three.
    now += 9min;                          // the first two have left the window
    EXPECT_TRUE(budget.allow_restart());
}

TEST(RunRequired, RestartsAThreadThatEndsWhileWantedAndLogsIt)
{
    tobrin::testing::LogCapture log;
    RestartBudget budget(5, 10min);
    int runs = 0;
    bool gave_up = false;
    run_required(
        "the sound thread",
        [&] {
            // Only the first run throws; the second and third return normally. Both kinds of
            // ending are restarted, and the third is not logged because `runs < 3` is false by
            // then.
            if (++runs == 1)
                throw std::runtime_error("device lost");
        },
        [&] { return runs < 3; }, budget, [&](const std::string&) { gave_up = true; });
    EXPECT_EQ(runs, 3);
    EXPECT_FALSE(gave_up);
    auto records = log.records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].level, tobrin::base::LogLevel::Error);
    EXPECT_EQ(records[0].message, "the sound thread ended unexpectedly (it failed: device lost); starting it again");
    EXPECT_EQ(records[1].message, "the sound thread ended unexpectedly (it returned); starting it again");
}

TEST(RunRequired, GivesUpWithAMessageWhenAThreadKeepsFailing)
{
    tobrin::testing::LogCapture log;
    RestartBudget budget(2, 10min);
    int runs = 0;
    std::string gave_up;
    // The body is always wanted, so only the budget can end this loop: one first run plus two
    // restarts gives three runs.
    run_required(
        "the sound thread", [&] { ++runs; }, [] { return true; }, budget,
        [&](const std::string& role) { gave_up = role; });
    EXPECT_EQ(runs, 3);
    EXPECT_EQ(gave_up, "the sound thread");
    EXPECT_EQ(required_thread_failed_message("the sound thread", "/home/u/.local/state/x/logs"),
              "Tobrin stopped: the sound thread keeps failing, so dictation cannot work. The log in "
              "/home/u/.local/state/x/logs says why.");
}

TEST(RunRequired, EndsQuietlyWhenNoLongerWanted)
{
    tobrin::testing::LogCapture log;
    RestartBudget budget;
    int runs = 0;
    // The body runs once although it is never wanted, which shows that the question is asked after
    // a run and not before it.
    run_required(
        "the sound thread", [&] { ++runs; }, [] { return false; }, budget, [](const std::string&) { FAIL(); });
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(log.records().empty());
}
