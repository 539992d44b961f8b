#pragma once

// The real program under the test desktop: started in a sandbox of its own (data
// folder, runtime folder), watched through its log file, its windows on the X
// server and its tray icon on the session bus. Every wait is for an event (a file
// change, an X event, a D-Bus call or a process exit) with a deadline.

#include "desktop/testing/tray_watcher.h"
#include "tobrin-base/c_strings.h"
#include "tobrin-base/testing/temp_folder.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
// After gtest: Xlib's macros (None, Bool, Status) clash with its names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>
#undef None
#undef Bool
#undef Status

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace tobrin::testing {

using namespace std::chrono_literals;
using Deadline = std::chrono::steady_clock::time_point;

inline Deadline in(std::chrono::milliseconds limit)
{
    return std::chrono::steady_clock::now() + limit;
}

inline int millis_left(Deadline deadline)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return static_cast<int>(std::max<long long>(0, left.count()));
}

inline bool desktop_available()
{
    return std::getenv("DISPLAY") && std::getenv("DBUS_SESSION_BUS_ADDRESS");
}

// A data folder and a runtime folder of the test's own, so that programs of
// different tests never meet as instances of each other.
class Sandbox {
public:
    Sandbox()
    {
        std::filesystem::create_directories(data() / "logs");
        std::filesystem::create_directories(runtime());
        ::chmod(runtime().c_str(), 0700);
    }
    std::filesystem::path data() const { return m_root.path() / "data"; }
    std::filesystem::path runtime() const { return m_root.path() / "runtime"; }
    std::filesystem::path log_file() const { return data() / "logs" / "tobrin.log"; }
    std::filesystem::path output() const { return m_root.path() / "output.txt"; }

    std::map<std::string, std::string> env {
        { "TOBRIN_NO_HOTKEYS", "1" },
    };

private:
    TempFolder m_root;
};

// The test's own environment with the sandbox's folders and variables over it, as
// "NAME=value" texts: what a program started in the sandbox sees.
inline std::vector<std::string> sandbox_environment(const Sandbox& sandbox)
{
    std::map<std::string, std::string> variables;
    for (char** entry = environ; *entry; ++entry) {
        std::string text = *entry;
        auto equals = text.find('=');
        if (equals != std::string::npos)
            variables[text.substr(0, equals)] = text.substr(equals + 1);
    }
    variables["TOBRIN_DATA_DIR"] = sandbox.data().string();
    variables["XDG_RUNTIME_DIR"] = sandbox.runtime().string();
    for (const auto& [name, value] : sandbox.env)
        variables[name] = value;
    std::vector<std::string> texts;
    for (const auto& [name, value] : variables)
        texts.push_back(name + "=" + value);
    return texts;
}

class Program {
public:
    Program(const std::string& binary, std::vector<std::string> args, const Sandbox& sandbox)
    {
        std::vector<std::string> env_texts = sandbox_environment(sandbox);
        auto envp = tobrin::base::c_strings(env_texts);
        args.insert(args.begin(), binary);
        auto argv = tobrin::base::c_strings(args);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        std::string output = sandbox.output().string();
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        if (::posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        if (m_pid > 0)
            m_pidfd = static_cast<int>(::syscall(SYS_pidfd_open, m_pid, 0));
    }

    ~Program()
    {
        if (m_pid > 0 && !m_code) {
            ::kill(m_pid, SIGTERM);
            if (!wait_exit(30s)) {
                ::kill(m_pid, SIGKILL);
                wait_exit(30s);
            }
        }
        if (m_pidfd >= 0)
            ::close(m_pidfd);
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    bool started() const { return m_pid > 0 && m_pidfd >= 0; }
    pid_t pid() const { return m_pid; }

    // The exit code once the process has ended within the limit; -1 for a signal.
    std::optional<int> wait_exit(std::chrono::milliseconds limit)
    {
        if (m_code)
            return m_code;
        pollfd ended { m_pidfd, POLLIN, 0 };
        if (::poll(&ended, 1, static_cast<int>(limit.count())) <= 0)
            return std::nullopt;
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return m_code;
    }

private:
    pid_t m_pid { -1 };
    int m_pidfd { -1 };
    std::optional<int> m_code;
};

inline std::string read_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Ends (SIGTERM) the programs started in this sandbox by someone else, such as a driver
// program: they are not ours to wait for, and a tray program outlives whoever launched
// it. They are found by the data folder in their environment.
inline void end_programs_of(const Sandbox& sandbox)
{
    std::string marker = "TOBRIN_DATA_DIR=" + sandbox.data().string();
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::string environment = read_file(entry.path() / "environ");
        for (std::size_t at = 0; at < environment.size();) {
            auto end = environment.find('\0', at);
            if (environment.compare(at, end - at, marker) == 0) {
                ::kill(std::stoi(entry.path().filename()), SIGTERM);
                break;
            }
            at = end == std::string::npos ? environment.size() : end + 1;
        }
    }
}

inline std::size_t count_of(const std::string& text, std::string_view part)
{
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

// Waits for lines to appear in a file, woken by inotify.
class FileWatch {
public:
    explicit FileWatch(std::filesystem::path file)
        : FileWatch(file, file.parent_path())
    {
    }
    // Woken by changes in `folder`, which holds the file or will once it is renamed into
    // place (a watch follows the folder, not its name).
    FileWatch(std::filesystem::path file, const std::filesystem::path& folder)
        : m_file(std::move(file))
    {
        m_fd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        ::inotify_add_watch(m_fd, folder.c_str(), IN_MODIFY | IN_CREATE | IN_CLOSE_WRITE);
    }
    ~FileWatch() { ::close(m_fd); }

    // Whether `part` occurs at least `count` times before the limit.
    bool wait_for(std::string_view part, std::size_t count = 1, std::chrono::milliseconds limit = 60s)
    {
        auto deadline = in(limit);
        for (;;) {
            if (count_of(read_file(m_file), part) >= count)
                return true;
            pollfd changed { m_fd, POLLIN, 0 };
            if (::poll(&changed, 1, millis_left(deadline)) <= 0)
                return count_of(read_file(m_file), part) >= count;
            char drain[4096];
            while (::read(m_fd, drain, sizeof drain) > 0) { }
        }
    }

    std::string text() const { return read_file(m_file); }

private:
    std::filesystem::path m_file;
    int m_fd { -1 };
};

// The X server as a test looks at it.
class XWatch {
public:
    XWatch()
        : m_display(open_display())
    {
        // Windows come and go while the test looks at them: a request about one
        // that is gone is no failure of the test.
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        // Every request below needs the connection: without one the test fails here
        // (gtest reports the exception) instead of crashing the program of tests.
        if (!m_display) {
            const char* name = std::getenv("DISPLAY");
            throw std::runtime_error(std::string("cannot open the X display ") + (name ? name : "(DISPLAY unset)"));
        }
        XSelectInput(m_display, DefaultRootWindow(m_display), SubstructureNotifyMask);
    }
    ~XWatch() { XCloseDisplay(m_display); }
    XWatch(const XWatch&) = delete;
    XWatch& operator=(const XWatch&) = delete;

    // The first window (depth first) whose name is exactly `name`.
    std::optional<::Window> find(const std::string& name) { return find_below(DefaultRootWindow(m_display), name); }

    // Asks the window to close as a window manager does when the user clicks its close
    // button (WM_DELETE_WINDOW); what happens then is the program's choice.
    void ask_to_close(::Window window)
    {
        XEvent close {};
        close.xclient.type = ClientMessage;
        close.xclient.window = window;
        close.xclient.message_type = XInternAtom(m_display, "WM_PROTOCOLS", False);
        close.xclient.format = 32;
        close.xclient.data.l[0] = static_cast<long>(XInternAtom(m_display, "WM_DELETE_WINDOW", False));
        close.xclient.data.l[1] = CurrentTime;
        XSendEvent(m_display, window, False, NoEventMask, &close);
        XFlush(m_display);
    }

    // Waits until `holds` is true, re-checking after every X event.
    bool wait_until(const std::function<bool()>& holds, std::chrono::milliseconds limit = 60s)
    {
        auto deadline = in(limit);
        for (;;) {
            if (holds())
                return true;
            while (XPending(m_display)) {
                XEvent event;
                XNextEvent(m_display, &event);
                // Windows made since are watched too, for their property changes.
                if (event.type == CreateNotify)
                    XSelectInput(m_display, event.xcreatewindow.window, StructureNotifyMask | PropertyChangeMask);
            }
            if (holds())
                return true;
            pollfd ready { ConnectionNumber(m_display), POLLIN, 0 };
            // Events wake the wait; the cap only re-checks what sends no event to us.
            if (::poll(&ready, 1, std::min(millis_left(deadline), 1000)) < 0 || millis_left(deadline) == 0)
                return holds();
        }
    }

    bool viewable(::Window window)
    {
        XWindowAttributes attributes {};
        return XGetWindowAttributes(m_display, window, &attributes) && attributes.map_state == IsViewable;
    }

    struct Rect {
        int x, y, width, height;
        bool operator==(const Rect&) const = default;
    };
    Rect geometry(::Window window)
    {
        XWindowAttributes attributes {};
        XGetWindowAttributes(m_display, window, &attributes);
        int x = 0, y = 0;
        ::Window child;
        XTranslateCoordinates(m_display, window, DefaultRootWindow(m_display), 0, 0, &x, &y, &child);
        return { x, y, attributes.width, attributes.height };
    }

    std::vector<std::string> wm_state(::Window window)
    {
        std::vector<std::string> names;
        Atom type;
        int format;
        unsigned long count, after;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(m_display, window, XInternAtom(m_display, "_NET_WM_STATE", False), 0, 64, False, XA_ATOM,
                               &type, &format, &count, &after, &data)
                == Success
            && data) {
            auto* atoms = reinterpret_cast<Atom*>(data);
            for (unsigned long i = 0; i < count; ++i)
                if (char* name = XGetAtomName(m_display, atoms[i])) {
                    names.emplace_back(name);
                    XFree(name);
                }
            XFree(data);
        }
        return names;
    }

    // WM_HINTS' input flag: whether the window asks to be given the keyboard focus.
    bool asks_for_focus(::Window window)
    {
        XWMHints* hints = XGetWMHints(m_display, window);
        bool input = !hints || !(hints->flags & InputHint) || hints->input;
        if (hints)
            XFree(hints);
        return input;
    }

    ::Window focus()
    {
        ::Window focused = 0;
        int revert = 0;
        XGetInputFocus(m_display, &focused, &revert);
        return focused;
    }

    // The window's input shape: where it takes clicks (window coordinates).
    std::vector<Rect> input_shape(::Window window)
    {
        int count = 0, ordering = 0;
        XRectangle* rects = XShapeGetRectangles(m_display, window, ShapeInput, &count, &ordering);
        std::vector<Rect> shape;
        for (int i = 0; i < count; ++i)
            shape.push_back({ rects[i].x, rects[i].y, rects[i].width, rects[i].height });
        if (rects)
            XFree(rects);
        return shape;
    }

    Display* display() const { return m_display; }

private:
    // A server busy with many clients at once can refuse a connection now and take it
    // a moment later: a few tries before the test gives up on the display.
    static Display* open_display()
    {
        for (int attempt = 0; attempt < 20; ++attempt) {
            if (Display* display = XOpenDisplay(nullptr))
                return display;
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
        }
        return nullptr;
    }

    std::optional<::Window> find_below(::Window under, const std::string& name)
    {
        ::Window root, parent;
        ::Window* children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(m_display, under, &root, &parent, &children, &count))
            return std::nullopt;
        std::optional<::Window> found;
        for (unsigned i = 0; i < count && !found; ++i) {
            char* title = nullptr;
            if (XFetchName(m_display, children[i], &title) && title) {
                if (name == title)
                    found = children[i];
                XFree(title);
            }
            if (!found)
                found = find_below(children[i], name);
        }
        if (children)
            XFree(children);
        return found;
    }

    Display* m_display;
};

// The tray host the program registers its icon with; a failed call to the icon fails
// the test.
class FakeTrayHost : public TrayWatcher {
public:
    explicit FakeTrayHost(HostAnswer answer = {})
        : TrayWatcher([](const std::string& failure) { ADD_FAILURE() << failure; }, answer)
    {
    }
};

} // namespace tobrin::testing
