/*
 * Exercises Core with real threads and channels: dictation commands, settings copied during saves,
 * token counters, release and delayed steps. Each test builds its own TestCore and reads what Core
 * asked of the shell from test.shell. Dictation loops report over channels, and receive_for bounds
 * those waits to 10 s, so a missing event fails an expectation instead of hanging the test.
 * Delayed steps run on time moved by advance, without real waiting.
 */
#include "app/core/core.h"
#include "app/core/tests/test_core.h"
#include "tobrin-base/testing/log_capture.h"
#include "tobrin-store/tests/no_settings_hooks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <stdexcept>
#include <thread>

using namespace tobrin::app;
using tobrin::base::Channel;
using tobrin::base::LogLevel;
using tobrin::testing::LogCapture;
using tobrin::testing::TestCore;
using namespace std::chrono_literals;

namespace {

// Fires when the last copy of a dictation loop is destroyed: by then the thread's
// exit path has run.
struct ReleaseSignal {
    std::shared_ptr<Channel<int>> channel = std::make_shared<Channel<int>>();
    struct Sender {
        std::shared_ptr<Channel<int>> channel;
        ~Sender() { channel->send(1); }
    };
    std::shared_ptr<Sender> sender() const { return std::make_shared<Sender>(Sender { channel }); }
    bool wait() const { return channel->receive_for(10s).has_value(); }
};

// A dictation loop that reports each command's debug form.
DictationLoop recording_loop(std::shared_ptr<Channel<std::string>> seen,
                             std::shared_ptr<ReleaseSignal::Sender> released)
{
    // receive() yields nothing once the channel is closed, which ends the loop; that is the
    // orderly end, unlike the deaths staged in later tests.
    return [seen, released](DictationChannel& commands, const std::shared_ptr<Core>&) {
        while (auto command = commands.receive())
            seen->send(debug_form(*command));
    };
}

bool logged_at(const LogCapture& logs, LogLevel level)
{
    for (const auto& record : logs.records())
        if (record.level == level)
            return true;
    return false;
}

} // namespace

TEST(SendDictationCommand, DropsSilentlyBeforeTheThreadAndAfterShutdownAndDeliversInBetween)
{
    TestCore test;
    LogCapture logs;
    test.core->send_dictation_command(ToggleDictation { 0 }); // start-up has not stored a sender yet

    auto seen = std::make_shared<Channel<std::string>>();
    ReleaseSignal released;
    ASSERT_TRUE(start_dictation_thread(test.core, recording_loop(seen, released.sender())).has_value());

    // The two MicTest forms differ only in the optional device, so the debug forms below also show
    // that an absent value and a given one both arrive intact and in order.
    const DictationCommand sent[] = { StartDictation { 2 }, MicTest {}, MicTest { "pulse:mic" }, StopDictation {} };
    for (const auto& command : sent)
        test.core->send_dictation_command(command);
    for (std::string_view expected : { "Start(2)", "MicTest(None)", "MicTest(Some(\"pulse:mic\"))", "Stop" })
        EXPECT_EQ(seen->receive_for(10s), std::optional<std::string>(expected));

    test.core->close_dictation_channel();
    ASSERT_TRUE(released.wait());
    test.core->send_dictation_command(CancelDictation {});

    // Had the early Toggle been delivered, the four reads above would each have been one command
    // behind, leaving Stop over here.
    EXPECT_FALSE(seen->try_receive().has_value()) << "the Toggle before the thread existed was delivered";
    EXPECT_FALSE(test.core->dictation_thread_died());
    EXPECT_TRUE(test.shell->take_all().empty());
    // The streamed message is evaluated only when the expectation fails, so front() is not called
    // on an empty list.
    EXPECT_TRUE(logs.records().empty()) << logs.records().front().message;
}

TEST(SendDictationCommand, ADeadDictationThreadIsReportedOnceAndItsDropsAreLogged)
{
    enum class Death { Returns, Throws };
    for (auto death : { Death::Returns, Death::Throws }) {
        SCOPED_TRACE(death == Death::Returns ? "the loop returns with the channel open" : "the loop throws");
        TestCore test;
        LogCapture logs;
        ReleaseSignal released;
        auto loop = [death, signal = released.sender()](DictationChannel& commands, const std::shared_ptr<Core>&) {
            // The loop blocks until one command comes, so the death happens after the send below
            // and not during start-up.
            commands.receive();
            if (death == Death::Throws)
                throw std::runtime_error("session broke");
        };
        ASSERT_TRUE(start_dictation_thread(test.core, loop).has_value());
        test.core->send_dictation_command(StartDictation { 0 }); // the one command the loop takes

        // Taking the report first orders the rest: the flag and the ERROR record must already be
        // in place when the shell is told.
        EXPECT_EQ(test.shell->next(), std::optional<std::string>("dictation_thread_died"));
        EXPECT_TRUE(test.core->dictation_thread_died());
        EXPECT_TRUE(logged_at(logs, LogLevel::Error));

        test.core->send_dictation_command(StopDictation {});
        EXPECT_TRUE(logs.contains("dictation command Stop dropped: the dictation thread has ended"));
        // The first report was removed by next() above, so a second one would still be queued
        // here.
        EXPECT_TRUE(test.shell->take_all().empty()) << "the death was reported twice";
        ASSERT_TRUE(released.wait());
    }
}

TEST(SendDictationCommand, ARestartedThreadTakesCommandsAgain)
{
    TestCore test;
    ReleaseSignal first_released;
    // This loop returns without reading its channel, so the thread dies without needing a command.
    ASSERT_TRUE(start_dictation_thread(test.core, [signal = first_released.sender()](DictationChannel&,
                                                                                     const std::shared_ptr<Core>&) {
                }).has_value());
    // The first death has been reported before the second start, so the cleared flag checked below
    // is the work of the new start.
    ASSERT_EQ(test.shell->next(), std::optional<std::string>("dictation_thread_died"));
    ASSERT_TRUE(first_released.wait());

    auto seen = std::make_shared<Channel<std::string>>();
    ReleaseSignal released;
    ASSERT_TRUE(start_dictation_thread(test.core, recording_loop(seen, released.sender())).has_value());
    EXPECT_FALSE(test.core->dictation_thread_died());
    test.core->send_dictation_command(WakeDictation {});
    EXPECT_EQ(seen->receive_for(10s), std::optional<std::string>("Wake"));
    test.core->close_dictation_channel();
    ASSERT_TRUE(released.wait());
}

TEST(SnapshotSettings, ACopyTakenDuringSavesIsAlwaysOneWholeRecord)
{
    auto initial = tobrin::store::default_settings();
    // The records differ in string lengths, list sizes and a flag, and `first` carries 64
    // heap-allocated words to lengthen each copy. A copy overlapping a save would then be likely
    // to match none of the three.
    auto first = initial;
    first.gemini_model = "first-model";
    first.custom_words.assign(64, "first-word-long-enough-to-live-on-the-heap");
    first.sounds_enabled = false;
    auto second = initial;
    second.gemini_model = "second-model-with-a-longer-name";
    second.custom_words = { "second" };
    second.spoken_languages = { "ar", "en" };

    tobrin::testing::NoSettingsHooks hooks;

    TestCore test(initial);
    std::atomic<bool> saving { true };
    std::atomic<int> torn { 0 };
    std::atomic<int> copies { 0 };
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r)
        readers.emplace_back([&] {
            // The body runs before the flag is read, so each reader takes at least one copy even
            // if all the saves finish before it starts.
            do {
                auto copy = test.core->snapshot_settings();
                // `initial` is accepted as well, since a reader may get in before the first save.
                if (!(copy == initial || copy == first || copy == second))
                    ++torn;
                ++copies;
            } while (saving.load());
        });
    // Even rounds save `first` and odd rounds `second`. The last round is 39, so `second` is what
    // must remain at the end.
    for (int i = 0; i < 40; ++i) {
        auto saved = tobrin::store::save_and_apply_settings(test.core->settings().begin_change(),
                                                            i % 2 ? second : first, test.core->history(), hooks);
        ASSERT_TRUE(saved.has_value()) << saved.error().message();
    }
    saving = false;
    for (auto& reader : readers)
        reader.join();
    // The readers are joined by now, so both counters are final.
    EXPECT_EQ(torn.load(), 0) << "of " << copies.load() << " copies";
    EXPECT_EQ(test.core->snapshot_settings(), second);
}

TEST(TokenCounter, TwoRaisesEndTheFirstWatcherAndOnlyTheLatestKeepsWatching)
{
    TestCore test;
    auto& token = test.core->overlay_token();
    Channel<std::uint64_t> ended;
    // A watcher lives while the token holds its showing's value; its period is long so
    // that only a raise can end it.
    auto watch = [&](std::uint64_t mine) {
        // `mine` is copied because the parameter is gone once watch returns; the token and the
        // channel are captured by reference and outlive the threads, which are joined at the end.
        return std::thread([&, mine] {
            while (token.holds_after(mine, 1h)) { }
            ended.send(mine);
        });
    };

    auto first_show = token.raise();
    auto first = watch(first_show);
    auto second_show = token.raise();
    auto second = watch(second_show);

    EXPECT_EQ(ended.receive_for(10s), std::optional<std::uint64_t>(first_show));
    // The second watcher must still be waiting: its value is the current one, and its hour has not
    // passed.
    EXPECT_FALSE(ended.try_receive().has_value());
    EXPECT_EQ(token.current(), second_show);

    // Without this third raise the second watcher would go on waiting and the join below would
    // block.
    token.raise(); // the delayed hide
    EXPECT_EQ(ended.receive_for(10s), std::optional<std::uint64_t>(second_show));
    first.join();
    second.join();
}

TEST(TokenCounter, RaisesFromManyThreadsEachGetTheirOwnValue)
{
    TestCore test;
    auto& generation = test.core->dictation_generation();
    constexpr int kThreads = 4;
    constexpr int kEach = 500;
    // The outer vector has its full size before any thread starts, and each thread appends only to
    // its own element, so the results need no lock.
    std::vector<std::vector<std::uint64_t>> got(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i)
                got[t].push_back(generation.raise());
        });
    for (auto& thread : threads)
        thread.join();
    std::set<std::uint64_t> distinct;
    for (const auto& values : got)
        distinct.insert(values.begin(), values.end());
    // 4 threads with 500 raises each make 2000 values. A lost update would show as a duplicate and
    // shrink the set; the next two checks pin the range to a first value of 1 and a last of 2000.
    EXPECT_EQ(distinct.size(), std::size_t(kThreads * kEach));
    EXPECT_EQ(*distinct.begin(), 1u);
    EXPECT_EQ(generation.current(), std::uint64_t(kThreads * kEach));
}

TEST(Core, ReleasingItClosesTheChannelsItFeeds)
{
    TestCore test;
    auto dictation = std::make_shared<DictationChannel>();
    test.core->set_dictation_sender(dictation);
    // These shared pointers keep the channels themselves alive, so their state can still be asked
    // after Core is gone.
    auto sounds = test.sounds;
    test.core.reset();
    // The sound thread and the dictation thread end once their channel closes.
    EXPECT_TRUE(sounds->is_closed());
    EXPECT_TRUE(dictation->is_closed());
}

// A delayed step waits in the main loop, which outlives Core at the end of the program:
// it must neither keep Core alive nor touch it once it is gone.
TEST(RunLater, RunsWithCoreOnItsTimeAndNeverKeepsCoreAlive)
{
    TestCore test;
    std::vector<std::string> ran;
    ASSERT_TRUE(run_later(test.core, 500ms, [&](Core& core) { ran.push_back(core.data_dir().filename().string()); }));
    // One millisecond short of the delay, then exactly on it: the two advances fix the boundary at
    // 500 ms.
    test.shell->advance(499ms);
    EXPECT_TRUE(ran.empty()) << "ran before its time";
    test.shell->advance(1ms);
    // The folder name shows that the step was handed this test's Core.
    EXPECT_EQ(ran, std::vector<std::string> { test.folder.path().filename().string() });

    ASSERT_TRUE(run_later(test.core, 500ms, [&](Core&) { ran.push_back("after Core was released"); }));
    // A weak pointer can watch the release without being an owner itself.
    std::weak_ptr<Core> weak = test.core;
    test.core.reset();
    EXPECT_TRUE(weak.expired()) << "the waiting step keeps Core alive";
    test.shell->advance(500ms);
    // The time of the second step has come with Core gone, so the single entry is still the one
    // from the first step.
    EXPECT_EQ(ran.size(), 1u);
}

#ifndef NDEBUG
// A change run under one of Core's locks that reaches for another field would one day
// deadlock against a thread taking them the other way round; debug builds stop it at once.
TEST(CoreDeathTest, ASecondFieldLockOnOneThreadStopsADebugBuild)
{
    // In this style the death test starts the test program afresh for its child instead of
    // continuing from a plain fork, which is unreliable once other threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TestCore test;
    auto& core = *test.core;
    // The inner microphone_access() runs while update_recording_status holds its lock. The
    // statement runs in the child process, whose error output must contain the text, so this
    // process's `core` stays usable below.
    EXPECT_DEATH(core.update_recording_status([&](RecordingStatus&) { return core.microphone_access(); }),
                 "another is held");
    // One lock at a time, one after the other, is what every operation does.
    core.update_recording_status([](RecordingStatus& status) { status.state = RecordingState::Transcribing; });
    // The previous call has released its lock, so taking another on the same thread must be
    // accepted.
    core.set_microphone_access(true);
    EXPECT_EQ(core.recording_status().state, RecordingState::Transcribing);
    EXPECT_EQ(core.microphone_access(), true);
}
#endif
