#include "app/program/started_programs.h"

#include "desktop/plugins.h"
#include "platform/process.h"
#include "tobrin-base/own_environment.h"
#include "tobrin-base/testing/temp_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace tobrin::app {
namespace {

using tobrin::testing::TempFolder;

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < text.size();) {
        auto end = std::min(text.find('\n', at), text.size());
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

// Each way the program starts another program, giving the environment it started with.
std::vector<std::string> through_the_runner()
{
    platform::ProcessRequest request;
    request.argv = { "/usr/bin/env" };
    auto outcome = platform::run_process(request);
    EXPECT_TRUE(outcome.has_value());
    return outcome ? lines_of(outcome->output) : std::vector<std::string> {};
}

std::vector<std::string> through_a_restart()
{
    TempFolder folder;
    auto record = folder / "environment.txt";
    std::fflush(nullptr);
    pid_t child = ::fork();
    if (child == 0) {
        base::exec_with_users_environment("/bin/sh", { "sh", "-c", "env > \"$0\"", record.string() });
        ::_exit(127);
    }
    int status = 0;
    EXPECT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    return lines_of(tobrin::testing::read_text(record));
}

// A variable the program sets for its own sake after the hand-over (a later part of
// start-up, a later version's new switch) is left out of every program it starts, as
// those set before it are: there is one record of them.
TEST(StartedPrograms, NeverInheritWhatTheProgramSetForItselfWhenEverItWasSet)
{
    ::unsetenv("TOBRIN_STARTED_TEST_EARLY");
    ::unsetenv("TOBRIN_STARTED_TEST_LATE");
    ASSERT_TRUE(base::set_own_variable("TOBRIN_STARTED_TEST_EARLY", "ours"));
    hand_own_environment_to_started_programs();
    ASSERT_TRUE(base::set_own_variable("TOBRIN_STARTED_TEST_LATE", "ours"));
    ::setenv("TOBRIN_STARTED_TEST_USERS", "theirs", 1);

    struct Path {
        const char* name;
        std::function<std::vector<std::string>()> environment;
    };
    const Path paths[] = {
        { "the runner of commands and uninstallers", &through_the_runner },
        { "a restart", &through_a_restart },
        { "the opener of links and folders", &desktop::opened_program_environment },
    };
    for (const auto& path : paths) {
        SCOPED_TRACE(path.name);
        auto environment = path.environment();
        auto has = [&](std::string_view entry) { return std::ranges::find(environment, entry) != environment.end(); };
        EXPECT_TRUE(has("TOBRIN_STARTED_TEST_USERS=theirs"));
        EXPECT_FALSE(has("TOBRIN_STARTED_TEST_EARLY=ours"));
        EXPECT_FALSE(has("TOBRIN_STARTED_TEST_LATE=ours"));
    }
    ::unsetenv("TOBRIN_STARTED_TEST_EARLY");
    ::unsetenv("TOBRIN_STARTED_TEST_LATE");
    ::unsetenv("TOBRIN_STARTED_TEST_USERS");
}

} // namespace
} // namespace tobrin::app
