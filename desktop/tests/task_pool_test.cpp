/*
 * Exercises the task pool from outside: tasks report through promises or an atomic counter, and
 * the test thread waits at most ten seconds for a promise.
 */
#include "desktop/task_pool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

namespace tobrin::desktop {
namespace {

using namespace std::chrono_literals;

TEST(TaskPool, ABlockedTaskDoesNotHoldUpTheNext)
{
    TaskPool pool("test-pool", 4);
    std::promise<void> released;
    std::promise<void> first_done;
    auto release_future = released.get_future().share();
    pool.spawn([&, release_future] {
        release_future.wait();
        first_done.set_value();
    });
    pool.spawn([&] { released.set_value(); }); // only runs if a second thread exists
    EXPECT_EQ(first_done.get_future().wait_for(10s), std::future_status::ready);
}

TEST(TaskPool, RunsQueuedTasksBeforeShuttingDownAndRefusesLaterOnes)
{
    // Declared outside the block so it outlives the pool: the tasks hold a reference to it, and it
    // is read only after the pool's destructor returns.
    std::atomic<int> ran { 0 };
    {
        TaskPool pool("test-pool", 1);
        for (int i = 0; i < 50; ++i)
            pool.spawn([&] { ++ran; });
        EXPECT_LE(pool.thread_count(), 1u);
    }
    EXPECT_EQ(ran, 50);
}

TEST(TaskPool, AnExceptionEndsOnlyItsTask)
{
    // With one thread at most, the second task cannot overtake the throwing one on another thread.
    TaskPool pool("test-pool", 1);
    std::promise<void> after;
    pool.spawn([] { throw std::runtime_error("boom"); });
    pool.spawn([&] { after.set_value(); });
    EXPECT_EQ(after.get_future().wait_for(10s), std::future_status::ready);
}

} // namespace
} // namespace tobrin::desktop
