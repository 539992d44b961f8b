// The program in a Wayland session, with a real Wayland compositor (weston's headless
// back end) beside the test desktop's X server standing in for XWayland: its windows
// are X11 windows, so the pill's place, keep-above and click-through apply and the pill
// takes no focus from the window it dictates into. Without XWayland (no DISPLAY) it
// ends with a clear message.

#include <gtest/gtest.h>

#include "app/program/tests/program_under_test.h"

#include <sys/stat.h>

#ifndef TOBRIN_PROGRAM
#error "TOBRIN_PROGRAM must name the tobrin program"
#endif
#ifndef TOBRIN_PROBE
#error "TOBRIN_PROBE must name the shell's probe"
#endif

namespace {

using namespace tobrin::testing;
namespace fs = std::filesystem;

std::optional<fs::path> find_on_path(std::string_view name)
{
    const char* path = std::getenv("PATH");
    std::string_view folders = path ? path : "";
    while (!folders.empty()) {
        auto end = folders.find(':');
        fs::path candidate = fs::path(folders.substr(0, end)) / name;
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        folders = end == std::string_view::npos ? std::string_view() : folders.substr(end + 1);
    }
    return std::nullopt;
}

// weston with its headless back end on a socket in the sandbox's runtime folder, in a
// process group of its own (it starts helper clients), ended with the test.
class HeadlessWeston {
public:
    static constexpr const char* kSocket = "tobrin-test-wayland";

    HeadlessWeston(const fs::path& weston, const Sandbox& sandbox)
    {
        fs::path socket = sandbox.runtime() / kSocket;
        FileWatch appeared(socket, sandbox.runtime());
        std::vector<std::string> env_texts = sandbox_environment(sandbox);
        auto envp = tobrin::base::c_strings(env_texts);
        std::vector<std::string> args { weston.string(), "--backend=headless-backend.so",
                                        "--no-config",   std::string("--socket=") + kSocket,
                                        "--idle-time=0", "--log=" + (sandbox.runtime() / "weston.log").string() };
        auto argv = tobrin::base::c_strings(args);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
        if (::posix_spawn(&m_pid, argv[0], nullptr, &attributes, argv.data(), envp.data()) != 0)
            m_pid = -1;
        posix_spawnattr_destroy(&attributes);
        m_running = m_pid > 0 && wait_for_socket(socket, appeared);
    }
    ~HeadlessWeston()
    {
        if (m_pid <= 0)
            return;
        ::kill(-m_pid, SIGTERM);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        ::kill(-m_pid, SIGKILL); // its helpers, should one outlive it
    }
    HeadlessWeston(const HeadlessWeston&) = delete;
    HeadlessWeston& operator=(const HeadlessWeston&) = delete;

    bool running() const { return m_running; }

private:
    static bool wait_for_socket(const fs::path& socket, FileWatch& appeared)
    {
        struct stat info { };
        auto is_socket = [&] { return ::stat(socket.c_str(), &info) == 0 && S_ISSOCK(info.st_mode); };
        // The folder's changes wake the wait; the socket has no content to wait for.
        for (auto deadline = in(30s); !is_socket();) {
            if (millis_left(deadline) == 0)
                return false;
            appeared.wait_for("\n", 1, std::chrono::milliseconds(std::min(millis_left(deadline), 200)));
        }
        return true;
    }

    pid_t m_pid { -1 };
    bool m_running { false };
};

// A window of the test's own with the keyboard focus: the application the user
// dictates into.
class FocusedWindow {
public:
    explicit FocusedWindow(XWatch& x)
        : m_display(x.display())
    {
        m_window = XCreateSimpleWindow(m_display, DefaultRootWindow(m_display), 0, 0, 200, 100, 0, 0, 0);
        XStoreName(m_display, m_window, "Dictated into");
        XMapWindow(m_display, m_window);
        XSync(m_display, False);
    }
    ~FocusedWindow()
    {
        XDestroyWindow(m_display, m_window);
        XSync(m_display, False);
    }
    void take_focus()
    {
        XSetInputFocus(m_display, m_window, RevertToParent, CurrentTime);
        XSync(m_display, False);
    }
    ::Window window() const { return m_window; }

private:
    Display* m_display;
    ::Window m_window;
};

class ProgramInAWaylandSession : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!desktop_available())
            GTEST_SKIP() << "needs the test desktop (scripts/with-desktop)";
        auto weston = find_on_path("weston");
        if (!weston)
            GTEST_SKIP() << "needs weston (scripts/setup --test installs it)";
        m_weston = std::make_unique<HeadlessWeston>(*weston, sandbox);
        ASSERT_TRUE(m_weston->running()) << read_file(sandbox.runtime() / "weston.log");
        sandbox.env["WAYLAND_DISPLAY"] = HeadlessWeston::kSocket;
        sandbox.env["XDG_SESSION_TYPE"] = "wayland";
    }

    Sandbox sandbox;

private:
    std::unique_ptr<HeadlessWeston> m_weston;
};

TEST_F(ProgramInAWaylandSession, TheWindowsAreX11WindowsAndThePillTakesNoFocus)
{
    XWatch x;
    FocusedWindow target(x);
    Program probe(TOBRIN_PROBE, {}, sandbox);
    ASSERT_TRUE(x.wait_until([&] { return x.find("Tobrin") && x.viewable(*x.find("Tobrin")); }))
        << "the main window is no X11 window";
    ASSERT_TRUE(x.wait_until([&] { return x.find("Tobrin pill").has_value(); })) << "the pill is no X11 window";
    ::Window pill = *x.find("Tobrin pill");

    target.take_focus();
    ASSERT_EQ(x.focus(), target.window());
    ASSERT_EQ(Program(TOBRIN_PROBE, { "--toggle" }, sandbox).wait_exit(60s), 0);
    ASSERT_TRUE(x.wait_until([&] { return x.viewable(pill); }));
    auto state = x.wm_state(pill);
    EXPECT_NE(std::find(state.begin(), state.end(), "_NET_WM_STATE_ABOVE"), state.end());
    EXPECT_FALSE(x.asks_for_focus(pill));
    EXPECT_EQ(x.focus(), target.window());
}

// A Wayland session without XWayland: no X11 display to open. Said in words, with the
// exit code of a start that cannot be made, not a crash.
TEST_F(ProgramInAWaylandSession, WithoutXWaylandTheProgramSaysWhyAndEnds)
{
    sandbox.env["DISPLAY"] = "";
    Program tobrin(TOBRIN_PROGRAM, {}, sandbox);
    EXPECT_EQ(tobrin.wait_exit(60s), 1);
    std::string said = read_file(sandbox.output());
    EXPECT_TRUE(said.contains("Tobrin needs an X11 desktop session to run")) << said;
    EXPECT_TRUE(said.contains("XWayland is not running")) << said;
}

} // namespace
