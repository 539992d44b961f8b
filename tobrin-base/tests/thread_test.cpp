/*
 * Checks the names threads report for themselves and the log record left by an exception that
 * escapes a thread. Threads hand results back through captured variables read after join, or
 * through a promise where no join is possible.
 */
#include "tobrin-base/testing/log_capture.h"
#include "tobrin-base/thread.h"

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>

using namespace tobrin::base;

TEST(ThreadName, NamesMainNamedAndUnnamedThreads)
{
    // This holds only while the test runs on the process's main thread.
    EXPECT_EQ(current_thread_name(), "main");

    std::string named;
    auto worker = spawn_thread("tobrin-dictation", [&] { named = current_thread_name(); });
    worker.join();
    EXPECT_EQ(named, "tobrin-dictation");

    std::string unnamed;
    std::thread plain([&] { unnamed = current_thread_name(); });
    plain.join();
    EXPECT_EQ(unnamed, "?");
}

// Linux keeps 15 characters of a thread name and this one has 19, so the full name must come from
// elsewhere.
TEST(ThreadName, KeepsTheFullNameBeyondTheKernelLimit)
{
    std::string seen;
    auto worker = spawn_thread("tobrin-hotkeys-hook", [&] { seen = current_thread_name(); });
    worker.join();
    EXPECT_EQ(seen, "tobrin-hotkeys-hook");
}

TEST(Panic, DescribesLocationAndMessage)
{
    EXPECT_EQ(describe_panic({ "app/dictation.cpp", 12, 5, std::nullopt }), "panicked at app/dictation.cpp:12:5");
    EXPECT_EQ(describe_panic({ "a.cpp", 1, 2, "boom" }), "panicked at a.cpp:1:2:\nboom");
}

// The exception must end in the log and not terminate the process. Only the start and end of the
// message are compared, leaving the reported location open.
TEST(Panic, AnEscapingExceptionIsLoggedUnderTheThreadsName)
{
    tobrin::testing::LogCapture capture;
    set_max_log_level(LogLevel::Info);
    auto worker = spawn_thread("tobrin-sounds", [] { throw std::runtime_error("device vanished"); });
    worker.join();

    auto records = capture.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, LogLevel::Error);
    EXPECT_EQ(records[0].target, "tobrin_lib");
    EXPECT_TRUE(records[0].message.starts_with("panic in tobrin-sounds: panicked at ")) << records[0].message;
    EXPECT_TRUE(records[0].message.ends_with(":\ndevice vanished")) << records[0].message;
}

TEST(Panic, IsSilentWhenLoggingIsOff)
{
    tobrin::testing::LogCapture capture;
    set_max_log_level(LogLevel::Off);
    log_panic({ "a.cpp", 1, 1, std::nullopt });
    EXPECT_TRUE(capture.records().empty());
}

TEST(DetachedThread, RunsUnderItsName)
{
    std::promise<std::string> seen;
    ASSERT_TRUE(spawn_detached_thread("tobrin-context", 8u << 20, [&] { seen.set_value(current_thread_name()); }));
    auto future = seen.get_future();
    // Waiting with a limit turns a thread that never reports into a failure, where get() alone
    // would block.
    ASSERT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(future.get(), "tobrin-context");
}
