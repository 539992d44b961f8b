#pragma once

#include "app/core/shell_hooks.h"
#include "tobrin-base/channel.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tobrin::testing {

// Records each request as a line: "show_overlay", "schedule_overlay_hide 1500",
// "refresh_tray", "show_main_window", "dictation_thread_died".
//
// A step asked for with run_after waits on a clock of the fake's own: it runs, on the
// test's thread, only once advance() has moved that clock to its time.
class FakeShellHooks final : public app::ShellHooks {
public:
    base::Channel<std::string> calls;

    void show_overlay() override { calls.send("show_overlay"); }
    void schedule_overlay_hide(std::chrono::milliseconds delay) override
    {
        calls.send(fmt::format("schedule_overlay_hide {}", delay.count()));
    }
    bool run_after(std::chrono::milliseconds delay, std::function<void()> task) override
    {
        std::lock_guard lock(m_delayed_mutex);
        if (m_loop_ended)
            return false;
        m_delayed.push_back({ m_now + delay, m_next_order++, std::move(task) });
        return true;
    }
    void refresh_tray() override { calls.send("refresh_tray"); }
    void show_main_window() override { calls.send("show_main_window"); }
    void dictation_thread_died() override { calls.send("dictation_thread_died"); }

    std::optional<std::string> next(std::chrono::milliseconds timeout = std::chrono::seconds(10))
    {
        return calls.receive_for(timeout);
    }

    std::vector<std::string> take_all()
    {
        std::vector<std::string> lines;
        while (auto line = calls.try_receive())
            lines.push_back(std::move(*line));
        return lines;
    }

    // Moves the clock on by `by` and runs every delayed step due by then, earliest
    // first (in the order asked for at equal times), one that a step asks for included.
    void advance(std::chrono::milliseconds by)
    {
        std::chrono::milliseconds until;
        {
            std::lock_guard lock(m_delayed_mutex);
            until = m_now + by;
        }
        for (;;) {
            std::function<void()> task;
            {
                std::lock_guard lock(m_delayed_mutex);
                auto due = std::min_element(m_delayed.begin(), m_delayed.end(), [](const auto& a, const auto& b) {
                    return a.due != b.due ? a.due < b.due : a.order < b.order;
                });
                if (due == m_delayed.end() || due->due > until) {
                    m_now = until;
                    return;
                }
                m_now = due->due;
                task = std::move(due->task);
                m_delayed.erase(due);
            }
            task();
        }
    }

    // How many delayed steps wait for their time.
    std::size_t delayed_count() const
    {
        std::lock_guard lock(m_delayed_mutex);
        return m_delayed.size();
    }

    // From now on run_after refuses, as the real one does once the main loop has ended.
    void end_loop()
    {
        std::lock_guard lock(m_delayed_mutex);
        m_loop_ended = true;
    }

private:
    struct Delayed {
        std::chrono::milliseconds due;
        std::uint64_t order;
        std::function<void()> task;
    };
    mutable std::mutex m_delayed_mutex;
    std::chrono::milliseconds m_now { 0 };
    std::uint64_t m_next_order { 0 };
    bool m_loop_ended { false };
    std::vector<Delayed> m_delayed;
};

} // namespace tobrin::testing
