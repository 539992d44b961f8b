#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace tobrin::desktop {

// The GLib main loop of the default context, run on the thread that calls run().
// Everything GTK and WebKit happens on that thread; other threads reach it through
// post() (first in, first out) or post_and_wait().
class MainLoop {
public:
    MainLoop();
    ~MainLoop();
    MainLoop(const MainLoop&) = delete;
    MainLoop& operator=(const MainLoop&) = delete;

    // Runs until exit() and returns the exit code. The calling thread becomes the
    // main thread. Tasks still queued when the loop ends are dropped unrun. While it
    // runs, SIGTERM, SIGINT and SIGHUP end it as exit(0) does.
    int run();

    // Ends run() with `code`. Callable from any thread; the first request wins.
    void exit(int code);

    // Queues `task` to run on the main thread after everything queued before it.
    // False when the loop has ended: the task is dropped.
    bool post(std::function<void()> task);

    // Runs `task` on the main thread once `delay` has passed: a timeout of the loop, so
    // that a delayed step needs no thread of its own. Callable from any thread. False
    // when the loop has ended; a task still waiting when it ends is dropped unrun.
    bool post_after(std::chrono::milliseconds delay, std::function<void()> task);

    // Runs `task` on the main thread and waits for it: directly when called on the
    // main thread. False when the loop ended before the task ran.
    bool post_and_wait(std::function<void()> task);

    // The result of `task` run on the main thread, or nothing when the loop ended first.
    template<typename F>
    auto call(F&& task) -> std::optional<decltype(task())>
    {
        std::optional<decltype(task())> result;
        if (!post_and_wait([&] { result.emplace(task()); }))
            return std::nullopt;
        return result;
    }

    bool is_main_thread() const;
    bool has_ended() const;

private:
    struct Shared;
    std::shared_ptr<Shared> m_shared;
};

} // namespace tobrin::desktop
