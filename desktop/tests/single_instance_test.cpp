#include "desktop/single_instance.h"

#include "child_process.h"

#include "desktop/runtime_folder.h"
#include "desktop/testing/frozen_instance.h"

#include "tobrin-base/testing/temp_folder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <latch>
#include <optional>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace tobrin::desktop {
namespace {

using tobrin::testing::TempFolder;

constexpr std::string_view kAppId = "org.example.InstanceTest";

TEST(SingleInstance, ASecondStartHandsOverItsArgumentsAndWorkingFolder)
{
    TempFolder runtime;
    auto first = SingleInstance::acquire(kAppId, { "tobrin" }, runtime.path());
    ASSERT_TRUE(first && *first) << (first ? "" : first.error().message());

    struct stat info { };
    ASSERT_EQ(::stat((runtime / std::string(kAppId)).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    MainLoop loop;
    std::vector<std::string> received_args;
    std::string received_cwd;
    (*first)->listen(loop, [&](const std::vector<std::string>& args, const std::string& cwd, InstanceReply) {
        received_args = args;
        received_cwd = cwd;
    });
    std::optional<bool> handed_over;
    std::thread second([&] {
        auto attempt = SingleInstance::acquire(kAppId, { "tobrin", "--toggle", "ñ \"x\"" }, runtime.path());
        handed_over = attempt.has_value() && *attempt == nullptr;
        loop.exit(0);
    });
    loop.run();
    second.join();
    EXPECT_EQ(handed_over, true);
    EXPECT_EQ(received_args, (std::vector<std::string> { "tobrin", "--toggle", "ñ \"x\"" }));
    EXPECT_EQ(received_cwd, std::filesystem::current_path().string());
}

// A hand-over that asks for an answer gets what the running instance says, whether it
// answers at once, later from another thread, or not at all (the launching process then
// ends as before). Only the first answer goes.
TEST(SingleInstance, AHandOverHearsTheRunningInstancesAnswer)
{
    struct Case {
        const char* name;
        std::optional<InstanceAnswer> answer;
        bool later;
    };
    const Case cases[] = {
        { "at once", InstanceAnswer { 0, "imported" }, false },
        { "later", InstanceAnswer { 1, "the import failed: ñ" }, true },
        { "none", std::nullopt, false },
    };
    TempFolder runtime;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MainLoop loop; // outlives the instance: its thread posts to it
        auto first = SingleInstance::acquire(kAppId, { "tobrin" }, runtime.path());
        ASSERT_TRUE(first && *first);
        std::thread answering;
        (*first)->listen(loop, [&](const auto&, const auto&, InstanceReply reply) {
            if (!c.answer)
                return;
            if (!c.later) {
                reply.send(*c.answer);
                reply.send({ 3, "a second answer" });
                return;
            }
            answering = std::thread([reply, answer = *c.answer] { reply.send(answer); });
        });
        std::vector<InstanceAnswer> heard;
        std::optional<bool> handed_over;
        std::thread second([&] {
            auto attempt = SingleInstance::acquire(kAppId, { "tobrin", "--from-mossline" }, runtime.path(),
                                                   [&](InstanceAnswer answer) { heard.push_back(answer); });
            handed_over = attempt.has_value() && *attempt == nullptr;
            loop.exit(0);
        });
        loop.run();
        second.join();
        if (answering.joinable())
            answering.join();
        EXPECT_EQ(handed_over, true);
        EXPECT_EQ(heard, c.answer ? std::vector { *c.answer } : std::vector<InstanceAnswer> {});
    }
}

TEST(SingleInstance, FailsWhenTheRunningInstanceCannotTakeTheHandOver)
{
    TempFolder runtime;
    auto first = SingleInstance::acquire(kAppId, { "tobrin" }, runtime.path());
    ASSERT_TRUE(first && *first);
    MainLoop loop;
    bool called = false;
    (*first)->listen(loop, [&](const auto&, const auto&, InstanceReply) { called = true; });
    loop.post([&] { loop.exit(0); });
    loop.run(); // the running instance's loop has ended

    auto second = SingleInstance::acquire(kAppId, { "tobrin" }, runtime.path());
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error().kind(), DesktopErrorKind::InstanceChannel);
    EXPECT_FALSE(called);
}

// What a crash leaves behind: the socket file, with nobody listening on it.
void leave_socket_of_a_dead_owner(const std::filesystem::path& socket_path)
{
    // The folder a crashed instance leaves behind with its socket.
    ASSERT_TRUE(
        private_runtime_folder(socket_path.parent_path().filename().string(), socket_path.parent_path().parent_path()));
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    ::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
    ASSERT_TRUE(std::filesystem::exists(socket_path));
}

TEST(SingleInstance, ASocketLeftByADeadProcessIsTakenOver)
{
    TempFolder runtime;
    std::filesystem::path socket_path;
    {
        auto first = SingleInstance::acquire(kAppId, { "tobrin" }, runtime.path());
        ASSERT_TRUE(first && *first);
        socket_path = (*first)->socket_path();
    }
    ASSERT_NO_FATAL_FAILURE(leave_socket_of_a_dead_owner(socket_path));
    auto next = SingleInstance::acquire(kAppId, { "tobrin" }, runtime.path());
    ASSERT_TRUE(next.has_value()) << next.error().message();
    EXPECT_NE(*next, nullptr);
}

// Cold starts at the same moment (a double click, a login item and a click): in
// every round exactly one becomes the running instance and every other one hands
// its arguments over to it. Odd rounds race over a socket a dead owner left behind.
TEST(SingleInstance, SimultaneousStartsLeaveExactlyOneRunning)
{
    constexpr int kRounds = 200;
    constexpr int kStarts = 4;
    TempFolder runtime;
    auto socket_path = runtime / std::string(kAppId) / "instance.sock";
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(::testing::Message() << "round " << round);
        if (round % 2 == 1) {
            ASSERT_NO_FATAL_FAILURE(leave_socket_of_a_dead_owner(socket_path));
        }
        MainLoop loop; // outlives the instances: their threads post to it
        std::atomic<int> handed_over { 0 };
        std::vector<std::optional<std::expected<std::unique_ptr<SingleInstance>, DesktopError>>> results(kStarts);
        std::latch start_together(kStarts);
        std::atomic<int> finished { 0 };
        std::vector<std::thread> starts;
        for (int i = 0; i < kStarts; ++i) {
            starts.emplace_back([&, i] {
                start_together.arrive_and_wait();
                auto result = SingleInstance::acquire(kAppId, { "tobrin", std::to_string(i) }, runtime.path());
                if (result && *result)
                    (*result)->listen(loop, [&](const auto&, const auto&, InstanceReply) { ++handed_over; });
                results[i] = std::move(result);
                // A hand-over returns only after the running instance took it.
                if (++finished == kStarts)
                    loop.exit(0);
            });
        }
        loop.run();
        for (auto& thread : starts)
            thread.join();

        int running = 0;
        for (const auto& result : results) {
            ASSERT_TRUE(result && result->has_value()) << (result ? result->error().message() : "no result");
            running += **result != nullptr;
        }
        ASSERT_EQ(running, 1);
        ASSERT_EQ(handed_over, kStarts - 1);
    }
}

TEST(RuntimeFolder, ClosesAnOpenedFolderAndRefusesAnotherUsersOrALink)
{
    TempFolder base;
    std::filesystem::create_directory(base / "open");
    ::chmod((base / "open").c_str(), 0755);
    auto fixed = private_runtime_folder("open", base.path());
    ASSERT_TRUE(fixed);
    struct stat info { };
    ::stat(fixed->c_str(), &info);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    std::filesystem::create_directory(base / "target");
    std::filesystem::create_directory_symlink(base / "target", base / "link");
    EXPECT_FALSE(private_runtime_folder("link", base.path()));

    if (::getuid() == 0) {
        std::filesystem::create_directory(base / "theirs");
        ASSERT_EQ(::chown((base / "theirs").c_str(), 65534, 65534), 0);
        auto refused = private_runtime_folder("theirs", base.path());
        ASSERT_FALSE(refused);
        EXPECT_NE(refused.error().detail().find("another user"), std::string::npos);
    }
}

// Another user's process must not drive the running instance: the private folder
// keeps it out, and when the folder is opened up the credential check still does.
TEST(SingleInstance, RefusesAnotherUser)
{
    using testing::ChildOutcome;
    TempFolder runtime;
    ::chmod(runtime.path().c_str(), 0755);
    auto first = SingleInstance::acquire(kAppId, { "tobrin" }, runtime.path());
    ASSERT_TRUE(first && *first);
    auto socket_path = (*first)->socket_path();
    MainLoop loop;
    bool called = false;
    (*first)->listen(loop, [&](const auto&, const auto&, InstanceReply) { called = true; });

    // A hand-over attempted by another user, as the other user reports it.
    auto attempt_as_other_user = [&] {
        return testing::run_in_child([&]() -> std::expected<std::string, std::string> {
            if (auto became = testing::become_other_user(); !became)
                return std::unexpected(became.error());
            int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address {};
            address.sun_family = AF_UNIX;
            ::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
            if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
                return "cannot connect: " + testing::errno_words(errno);
            const char message[] = "\x0b\x00\x00\x00{\"args\":[]}";
            // A refused connection may be closed before the hand-over is even sent.
            if (::send(fd, message, sizeof message - 1, MSG_NOSIGNAL) < 0)
                return std::string("closed unanswered");
            // The running instance answers an accepted hand-over and closes a refused one.
            pollfd waiting { fd, POLLIN, 0 };
            if (::poll(&waiting, 1, 30000) != 1)
                return std::string("no answer");
            char answer = 0;
            ssize_t got = ::recv(fd, &answer, 1, 0);
            return got == 1 && answer == '1' ? "accepted" : got == 1 ? "answered something else" : "closed unanswered";
        });
    };
    auto closed_folder = attempt_as_other_user();
    if (closed_folder.kind == ChildOutcome::Kind::Unavailable)
        GTEST_SKIP() << closed_folder.text;
    ASSERT_EQ(closed_folder.kind, ChildOutcome::Kind::Done) << closed_folder.text;
    EXPECT_EQ(closed_folder.text, "cannot connect: Permission denied");

    ::chmod(socket_path.parent_path().c_str(), 0755);
    ::chmod(socket_path.c_str(), 0777);
    auto opened_folder = attempt_as_other_user();
    ASSERT_EQ(opened_folder.kind, ChildOutcome::Kind::Done) << opened_folder.text;
    EXPECT_EQ(opened_folder.text, "closed unanswered"); // in, but refused by the credential check
    // Had a hand-over been taken, it would be waiting in the loop's queue.
    loop.post([&] { loop.exit(0); });
    loop.run();
    EXPECT_FALSE(called);
}

using namespace std::chrono_literals;

// A start meets an instance that has stopped: its socket listens, nothing accepts and
// the queue is full. Each start gives up after its limit, says so, and does not become
// a second instance beside it; nor does one waiting keep the others from deciding.
TEST(SingleInstance, AStartGivesUpOnAFrozenInstanceWithoutBecomingASecondOne)
{
    TempFolder runtime;
    auto folder = private_runtime_folder(kAppId, runtime.path());
    ASSERT_TRUE(folder);
    tobrin::testing::FrozenInstance frozen(*folder / "instance.sock");
    ASSERT_TRUE(frozen.full());

    constexpr int kStarts = 3;
    std::vector<std::future<std::expected<std::unique_ptr<SingleInstance>, DesktopError>>> starts;
    for (int i = 0; i < kStarts; ++i)
        starts.push_back(std::async(std::launch::async, [&] {
            return SingleInstance::acquire(kAppId, { "tobrin", "--toggle" }, runtime.path());
        }));
    // Far beyond the limit a start waits: a start that waits for the frozen one
    // without a limit is still waiting here.
    std::vector<bool> answered = frozen.ended_within(starts, 60s);
    for (int i = 0; i < kStarts; ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(answered[i]) << "the start waited for the frozen instance without a limit";
        auto result = starts[i].get();
        if (!answered[i])
            continue;
        ASSERT_FALSE(result.has_value()) << (*result ? "became a second instance" : "handed over");
        EXPECT_EQ(result.error().kind(), DesktopErrorKind::InstanceChannel);
        EXPECT_EQ(result.error().detail(), "the running instance did not answer in time");
    }
}

// Connections that say nothing, or only half a message, before a real start: the
// running instance reads each on its own, so the real start is taken and none of
// them is.
TEST(SingleInstance, SilentConnectionsDoNotHoldUpARealHandOver)
{
    TempFolder runtime;
    MainLoop loop; // outlives the instance: its thread posts to it
    auto first = SingleInstance::acquire(kAppId, { "tobrin" }, runtime.path());
    ASSERT_TRUE(first && *first);
    std::vector<std::vector<std::string>> received;
    (*first)->listen(loop, [&](const std::vector<std::string>& args, const std::string&, InstanceReply) {
        received.push_back(args);
    });

    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    ::strncpy(address.sun_path, (*first)->socket_path().c_str(), sizeof address.sun_path - 1);
    struct Silent {
        const char* bytes;
        std::size_t size;
    };
    const Silent silent[] = { { "", 0 }, { "", 0 }, { "", 0 }, { "\x20\x00", 2 }, { "\x10\x00\x00\x00{\"ar", 8 } };
    std::vector<base::OwnedFd> peers;
    for (const auto& peer : silent) {
        base::OwnedFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        ASSERT_EQ(::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ASSERT_EQ(::send(fd.get(), peer.bytes, peer.size, MSG_NOSIGNAL), static_cast<ssize_t>(peer.size));
        peers.push_back(std::move(fd));
    }

    std::optional<std::expected<std::unique_ptr<SingleInstance>, DesktopError>> second;
    std::thread start([&] {
        second = SingleInstance::acquire(kAppId, { "tobrin", "--toggle" }, runtime.path());
        loop.exit(0);
    });
    loop.run();
    start.join();
    ASSERT_TRUE(second && second->has_value()) << (second ? second->error().message() : "");
    EXPECT_EQ(**second, nullptr);
    EXPECT_EQ(received, (std::vector<std::vector<std::string>> { { "tobrin", "--toggle" } }));
}

// A launch that gave up waiting (its limit passed while the running instance was busy)
// has told its user that nobody took it: when the instance gets to it, it is dropped,
// not acted on.
TEST(SingleInstance, AHandOverWhoseLaunchGaveUpIsNotActedOn)
{
    TempFolder runtime;
    MainLoop loop; // not running yet: the instance is busy
    auto first = SingleInstance::acquire(kAppId, { "tobrin" }, runtime.path());
    ASSERT_TRUE(first && *first);
    std::vector<std::vector<std::string>> received;
    (*first)->listen(loop, [&](const std::vector<std::string>& args, const std::string&, InstanceReply) {
        received.push_back(args);
    });
    {
        base::OwnedFd gave_up(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        ::strncpy(address.sun_path, (*first)->socket_path().c_str(), sizeof address.sun_path - 1);
        ASSERT_EQ(::connect(gave_up.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        std::string message = instance_client::hand_over_text({ { "tobrin", "--toggle" }, "/" });
        std::string frame = { static_cast<char>(message.size()), 0, 0, 0 };
        frame += message;
        ASSERT_EQ(::send(gave_up.get(), frame.data(), frame.size(), MSG_NOSIGNAL), static_cast<ssize_t>(frame.size()));
    }
    std::thread start([&] {
        auto attempt = SingleInstance::acquire(kAppId, { "tobrin", "--cancel" }, runtime.path());
        EXPECT_TRUE(attempt && *attempt == nullptr);
        loop.exit(0);
    });
    loop.run();
    start.join();
    EXPECT_EQ(received, (std::vector<std::vector<std::string>> { { "tobrin", "--cancel" } }));
}

// What a quitting instance made in the runtime folder goes with it: its socket, the
// lock file and the folder itself.
TEST(SingleInstance, LeavesNothingInTheRuntimeFolder)
{
    TempFolder runtime;
    {
        MainLoop loop;
        auto first = SingleInstance::acquire(kAppId, { "tobrin" }, runtime.path());
        ASSERT_TRUE(first && *first);
        (*first)->listen(loop, [](const auto&, const auto&, InstanceReply) {});
        ASSERT_TRUE(std::filesystem::exists((*first)->socket_path()));
    }
    EXPECT_TRUE(std::filesystem::is_empty(runtime.path()))
        << std::filesystem::directory_iterator(runtime.path())->path();
}

// Instances quit while starts come: the lock file and the folder are removed and made
// again under the starts' feet. At no moment do two instances serve, and a start ends
// only as the instance, with a hand-over, or as one whose instance quit under it.
TEST(SingleInstance, StartsRacingQuittingInstancesNeverLeaveTwoRunning)
{
    constexpr int kThreads = 4;
    constexpr int kStartsEach = 60;
    TempFolder runtime;
    MainLoop loop; // outlives the instances: their threads post to it
    std::atomic<int> serving { 0 };
    std::atomic<int> most_serving { 0 };
    std::atomic<int> finished { 0 };
    std::vector<std::vector<std::string>> failures(kThreads);
    std::latch start_together(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            start_together.arrive_and_wait();
            for (int i = 0; i < kStartsEach; ++i) {
                auto result = SingleInstance::acquire(kAppId, { "tobrin" }, runtime.path());
                if (!result) {
                    // The instance it handed over to quit before taking it.
                    const auto& why = result.error().detail();
                    if (why != "the running instance did not take the hand-over"
                        && why != "the hand-over could not be sent")
                        failures[t].push_back(why);
                    continue;
                }
                if (!*result)
                    continue;
                int now = ++serving;
                for (int seen = most_serving; now > seen && !most_serving.compare_exchange_weak(seen, now);) { }
                (*result)->listen(loop, [](const auto&, const auto&, InstanceReply) {});
                // Its socket goes first, under the lock: only then may another serve.
                --serving;
                result->reset();
            }
            if (++finished == kThreads)
                loop.exit(0);
        });
    }
    loop.run();
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(most_serving, 1);
    for (const auto& thread_failures : failures)
        EXPECT_EQ(thread_failures, std::vector<std::string> {});
}

} // namespace
} // namespace tobrin::desktop
