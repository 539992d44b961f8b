#include "desktop/single_instance.h"

#include "child_process.h"

#include "desktop/runtime_folder.h"

#include "tobrin-base/testing/temp_folder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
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

} // namespace
} // namespace tobrin::desktop
