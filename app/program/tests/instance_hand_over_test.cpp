// The launcher's hand-over against the running program's side of the channel, the real
// desktop::SingleInstance: what the launcher hands over arrives whole, an answer comes
// back, and wherever no instance can take it the launcher leaves the decision to the
// program it starts.

#include "app/program/instance_hand_over.h"

#include "desktop/instance_client.h"
#include "desktop/runtime_folder.h"
#include "desktop/single_instance.h"
#include "desktop/testing/frozen_instance.h"

#include "tobrin-base/testing/temp_folder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <future>
#include <thread>

namespace tobrin::app {
namespace {

using Outcome = HandOverResult::Outcome;
using tobrin::testing::TempFolder;

constexpr std::string_view kHandOverAppId = "org.example.LauncherHandOverTest";

TEST(LauncherHandOver, ReachesTheRunningInstanceAndBringsItsAnswerBack)
{
    struct Case {
        const char* name;
        std::optional<desktop::InstanceAnswer> answer;
    };
    const Case cases[] = {
        { "no answer", std::nullopt },
        { "success", desktop::InstanceAnswer { 0, "imported" } },
        { "refusal", desktop::InstanceAnswer { 1, "nothing of Mossline was found: ñ" } },
    };
    TempFolder runtime;
    auto folder = desktop::instance_client::instance_folder(kHandOverAppId, runtime.path());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        desktop::MainLoop loop; // outlives the instance: its thread posts to it
        auto running = desktop::SingleInstance::acquire(kHandOverAppId, { "tobrin" }, runtime.path());
        ASSERT_TRUE(running && *running);
        std::vector<std::string> received;
        (*running)->listen(loop,
                           [&](const std::vector<std::string>& args, const std::string&, desktop::InstanceReply reply) {
                               received = args;
                               if (c.answer)
                                   reply.send(*c.answer);
                           });
        HandOverResult result;
        std::thread launcher([&] {
            result = hand_over_to_running_instance(folder, { "/usr/bin/tobrin", "--toggle-profile", "2", "ñ" });
            loop.exit(0);
        });
        loop.run();
        launcher.join();
        EXPECT_EQ(result.outcome, Outcome::HandedOver) << result.problem;
        EXPECT_EQ(received, (std::vector<std::string> { "/usr/bin/tobrin", "--toggle-profile", "2", "ñ" }));
        EXPECT_EQ(result.exit_code, c.answer ? std::optional(c.answer->exit_code) : std::nullopt);
        EXPECT_EQ(result.text, c.answer ? c.answer->text : "");
    }
}

TEST(LauncherHandOver, LeavesEveryOtherCaseToTheProgramItStarts)
{
    TempFolder runtime;
    auto folder = desktop::instance_client::instance_folder(kHandOverAppId, runtime.path());
    // No folder yet: the launcher does not make one.
    EXPECT_EQ(hand_over_to_running_instance(folder, { "tobrin" }).outcome, Outcome::NoInstance);
    EXPECT_FALSE(std::filesystem::exists(folder));

    desktop::MainLoop loop;
    {
        auto running = desktop::SingleInstance::acquire(kHandOverAppId, { "tobrin" }, runtime.path());
        ASSERT_TRUE(running && *running);
        bool called = false;
        (*running)->listen(loop, [&](const auto&, const auto&, desktop::InstanceReply) { called = true; });
        // A folder opened to others is not trusted as it stands; the program repairs it.
        ::chmod(folder.c_str(), 0755);
        EXPECT_EQ(hand_over_to_running_instance(folder, { "tobrin" }).outcome, Outcome::NoInstance);
        ::chmod(folder.c_str(), 0700);

        // Someone listens but no longer takes hand-overs (its loop has ended).
        loop.post([&] { loop.exit(0); });
        loop.run();
        auto refused = hand_over_to_running_instance(folder, { "tobrin" });
        EXPECT_EQ(refused.outcome, Outcome::Failed);
        EXPECT_EQ(refused.problem, "the single-instance channel cannot be used: the running instance did not take the "
                                   "hand-over");
        EXPECT_FALSE(called);
    }
    // The instance is gone and its socket with it.
    EXPECT_EQ(hand_over_to_running_instance(folder, { "tobrin" }).outcome, Outcome::NoInstance);
}

// An instance that has stopped, its queue full: launches give up after their limit,
// each on its own (none waits behind another for the decision lock), and report a
// failure instead of starting a second program beside it.
TEST(LauncherHandOver, GivesUpOnAFrozenInstanceWithoutStartingTheProgram)
{
    using namespace std::chrono_literals;
    TempFolder runtime;
    auto folder = desktop::private_runtime_folder(kHandOverAppId, runtime.path());
    ASSERT_TRUE(folder);
    tobrin::testing::FrozenInstance frozen(*folder / "instance.sock");
    ASSERT_TRUE(frozen.full());

    constexpr int kLaunches = 3;
    std::vector<std::future<HandOverResult>> launches;
    for (int i = 0; i < kLaunches; ++i)
        launches.push_back(std::async(std::launch::async, [&] {
            return hand_over_to_running_instance(*folder, { "/usr/bin/tobrin", "--toggle" });
        }));
    // Far beyond a launch's limit: one that waits without a limit is still waiting.
    std::vector<bool> answered = frozen.ended_within(launches, 60s);
    for (int i = 0; i < kLaunches; ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(answered[i]) << "the launch waited for the frozen instance without a limit";
        auto result = launches[i].get();
        if (!answered[i])
            continue;
        EXPECT_EQ(result.outcome, Outcome::Failed);
        EXPECT_EQ(result.problem,
                  "the single-instance channel cannot be used: the running instance did not answer in time");
    }
}

} // namespace
} // namespace tobrin::app
