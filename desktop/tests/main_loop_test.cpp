#include "desktop/main_loop.h"

#include "desktop/state_registry.h"
#include "tobrin-base/testing/log_capture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace tobrin::desktop {
namespace {

TEST(MainLoop, RunsPostedTasksInOrderAndReturnsTheExitCode)
{
    MainLoop loop;
    std::vector<int> order;
    loop.post([&] { order.push_back(1); }); // queued before the loop runs
    loop.post([&] {
        order.push_back(2);
        loop.post([&] {
            order.push_back(4);
            loop.exit(7);
        });
    });
    loop.post([&] { order.push_back(3); });
    EXPECT_EQ(loop.run(), 7);
    EXPECT_EQ(order, (std::vector<int> { 1, 2, 3, 4 }));
    EXPECT_FALSE(loop.post([] {}));
}

// A delayed task runs on the loop's thread, whichever thread asked for it, in the order
// of the delays; once the loop has ended none is taken.
TEST(MainLoop, RunsDelayedTasksOnItsThreadInTheOrderOfTheirDelays)
{
    using namespace std::chrono_literals;
    MainLoop loop;
    std::vector<int> order;
    std::vector<bool> on_main;
    loop.post([&] {
        std::thread([&] {
            loop.post_after(30ms, [&] {
                order.push_back(2);
                on_main.push_back(loop.is_main_thread());
                loop.exit(0);
            });
        }).join();
        loop.post_after(0ms, [&] {
            order.push_back(1);
            on_main.push_back(loop.is_main_thread());
        });
    });
    EXPECT_EQ(loop.run(), 0);
    EXPECT_EQ(order, (std::vector<int> { 1, 2 }));
    EXPECT_EQ(on_main, (std::vector<bool> { true, true }));
    EXPECT_FALSE(loop.post_after(0ms, [] {}));
}

TEST(MainLoop, KeepsEachSendersOrderAcrossThreads)
{
    MainLoop loop;
    constexpr int kSenders = 4;
    constexpr int kEach = 500;
    std::vector<std::vector<int>> seen(kSenders);
    std::atomic<int> finished { 0 };
    std::vector<std::thread> senders;
    loop.post([&] {
        for (int s = 0; s < kSenders; ++s)
            senders.emplace_back([&, s] {
                for (int i = 0; i < kEach; ++i)
                    loop.post([&, s, i] {
                        seen[s].push_back(i);
                        if (i == kEach - 1 && ++finished == kSenders)
                            loop.exit(0);
                    });
            });
    });
    loop.run();
    for (auto& sender : senders)
        sender.join();
    for (int s = 0; s < kSenders; ++s) {
        ASSERT_EQ(seen[s].size(), static_cast<std::size_t>(kEach));
        for (int i = 0; i < kEach; ++i)
            ASSERT_EQ(seen[s][i], i);
    }
}

TEST(MainLoop, PostAndWaitRunsOnTheMainThreadAndReturnsTheValue)
{
    MainLoop loop;
    std::thread::id main_id = std::this_thread::get_id();
    std::optional<std::thread::id> ran_on;
    std::thread worker;
    loop.post([&] {
        worker = std::thread([&] {
            auto id = loop.call([&] { return std::this_thread::get_id(); });
            ran_on = id;
            EXPECT_FALSE(loop.is_main_thread());
            loop.exit(0);
        });
    });
    loop.run();
    worker.join();
    EXPECT_EQ(ran_on, main_id);
}

TEST(MainLoop, PostAndWaitFailsCleanlyOnceTheLoopHasEnded)
{
    MainLoop loop;
    std::thread worker;
    std::atomic<bool> task_ran { false };
    std::optional<bool> waited;
    loop.post([&] {
        loop.exit(3);
        // Whether this lands in the queue before the loop stops or after, the
        // waiter must come back with false and the task must not run.
        worker = std::thread([&] { waited = loop.post_and_wait([&] { task_ran = true; }); });
    });
    EXPECT_EQ(loop.run(), 3);
    worker.join();
    EXPECT_EQ(waited, false);
    EXPECT_FALSE(task_ran);
    EXPECT_FALSE(loop.post_and_wait([] {}));
}

// Logout and shutdown end a program with SIGTERM, a terminal with SIGINT or SIGHUP: the
// loop ends as a quit does (status 0, so that what follows the loop runs) instead of the
// process dying, the log says which signal it was, and the signal has its default
// action again once the loop is over.
TEST(MainLoop, EndsOnTheSystemsSignalsAsOnAQuit)
{
    const std::pair<int, std::string_view> signals[] = {
        { SIGTERM, "quitting on SIGTERM (Terminated)" },
        { SIGINT, "quitting on SIGINT (Interrupt)" },
        { SIGHUP, "quitting on SIGHUP (Hangup)" },
    };
    for (auto [signal, logged] : signals) {
        SCOPED_TRACE(::strsignal(signal));
        tobrin::testing::LogCapture log;
        MainLoop loop;
        bool ran_after = false;
        loop.post([signal] { ::raise(signal); });
        loop.post([&] { ran_after = true; }); // queued before the signal is seen
        EXPECT_EQ(loop.run(), 0);
        EXPECT_TRUE(ran_after);
        EXPECT_TRUE(log.contains(logged));
        struct sigaction action { };
        ASSERT_EQ(::sigaction(signal, nullptr, &action), 0);
        EXPECT_EQ(action.sa_handler, SIG_DFL);
    }
}

TEST(StateRegistry, KeepsTheFirstValueOfEachType)
{
    struct Core {
        int value;
    };
    StateRegistry registry;
    EXPECT_EQ(registry.try_state<Core>(), nullptr);
    auto first = std::make_shared<Core>(Core { 1 });
    EXPECT_TRUE(registry.manage(first));
    EXPECT_FALSE(registry.manage(std::make_shared<Core>(Core { 2 })));
    EXPECT_EQ(registry.try_state<Core>(), first);
    EXPECT_EQ(registry.try_state<int>(), nullptr);
}

} // namespace
} // namespace tobrin::desktop
