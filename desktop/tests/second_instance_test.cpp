// A second start of a real program on the framework: it hands its arguments and
// working folder to the running one and exits 0 without opening anything.

#include "tobrin-base/testing/temp_folder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Handed to posix_spawn so that the children inherit this test's environment, DISPLAY included.
extern char** environ;

#ifndef TOBRIN_TEST_SHELL
#error "TOBRIN_TEST_SHELL must name the fixture program"
#endif

namespace {

using namespace std::chrono_literals;

// A child program whose standard output comes back through a pipe. It owns the child and the
// pipe's read end: the destructor ends and reaps a child that nobody waited for.
class Process {
public:
    Process(std::vector<std::string> args, const std::string& cwd = {})
    {
        int out[2];
        if (::pipe(out) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        if (!cwd.empty())
            posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
        std::vector<char*> argv;
        // These pointers lead into `args`, which is taken by value and so outlives the spawn call.
        for (auto& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        // The program path is used as it stands, with no search of PATH. The -1 makes started()
        // report the failure.
        if (::posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            m_pid = -1;
        // The parent must also give up its write end: while that stayed open, reading after the
        // child's exit would block instead of reporting end of file.
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        m_out = out[0];
    }
    ~Process()
    {
        // Once reaped, the pid may belong to another process, so it must not be signalled.
        if (m_pid > 0 && !m_exited) {
            ::kill(m_pid, SIGTERM);
            wait();
        }
        if (m_out >= 0)
            ::close(m_out);
    }

    // The next line that starts with `prefix`, waiting at most until the deadline.
    std::optional<std::string> line_starting(std::string_view prefix, std::chrono::seconds limit)
    {
        auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            // Lines that do not match are dropped for good, so callers must ask for lines in the
            // order they are printed. An unfinished line stays in the buffer for the next read or
            // call.
            for (auto end = m_buffer.find('\n'); end != std::string::npos; end = m_buffer.find('\n')) {
                std::string line = m_buffer.substr(0, end);
                m_buffer.erase(0, end + 1);
                if (line.starts_with(prefix))
                    return line;
            }
            // Worked out anew each round, so other output cannot stretch the wait past the limit.
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline
                                                                              - std::chrono::steady_clock::now());
            pollfd waiting { m_out, POLLIN, 0 };
            if (left.count() <= 0 || ::poll(&waiting, 1, static_cast<int>(left.count())) <= 0)
                return std::nullopt;
            char chunk[4096];
            ssize_t got = ::read(m_out, chunk, sizeof chunk);
            // Zero means the child's output has closed; a last line without a newline is not
            // returned.
            if (got <= 0)
                return std::nullopt;
            m_buffer.append(chunk, static_cast<std::size_t>(got));
        }
    }

    int wait()
    {
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_exited = true;
        // A child ended by a signal has no exit code and gives -1.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    bool started() const { return m_pid > 0; }

private:
    pid_t m_pid { -1 };
    int m_out { -1 };
    bool m_exited { false };
    std::string m_buffer;
};

TEST(SecondInstance, HandsOverItsArgumentsAndExitsZero)
{
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "needs a display (scripts/with-desktop)";
    // The pid keeps test runs going on at the same time from meeting each other's instance.
    const std::string id = "org.example.SecondInstanceTest" + std::to_string(::getpid());
    Process first({ TOBRIN_TEST_SHELL, "--instance-id", id, "--hidden" });
    ASSERT_TRUE(first.started());
    // The second start must wait for this line, or it could win the race and become the running
    // instance itself.
    ASSERT_TRUE(first.line_starting("page-loaded main", 60s)) << "the first instance did not start";

    tobrin::testing::TempFolder elsewhere;
    // Its own working folder shows whose "cwd" is handed over; the last argument tests quotes and
    // non-ASCII text.
    Process second({ TOBRIN_TEST_SHELL, "--instance-id", id, "--toggle-profile", "2", "ñ \"quoted\"" },
                   elsewhere.path().string());
    EXPECT_EQ(second.wait(), 0);
    auto handed = first.line_starting("second-instance ", 60s);
    ASSERT_TRUE(handed);
    // The prefix "second-instance " is 16 characters long; the JSON follows it.
    auto message = nlohmann::json::parse(handed->substr(16));
    EXPECT_EQ(message["args"],
              (nlohmann::json { TOBRIN_TEST_SHELL, "--instance-id", id, "--toggle-profile", "2", "ñ \"quoted\"" }));
    EXPECT_EQ(message["cwd"], elsewhere.path().string());
    // The second process opened no window of its own.
    EXPECT_FALSE(second.line_starting("page-loaded", 0s));
}

} // namespace
