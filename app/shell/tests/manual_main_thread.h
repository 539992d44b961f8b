#pragma once

// A main thread the test turns by hand: posted tasks wait in a queue until the test
// runs them, so that it can put a step of its own between two posted ones.

#include "app/shell/overlay.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace tobrin::testing {

class ManualMainThread {
public:
    app::PostToMain poster()
    {
        return [this](std::function<void()> task) {
            {
                std::lock_guard lock(m_mutex);
                if (m_ended)
                    return false;
                m_tasks.push_back(std::move(task));
            }
            m_changed.notify_all();
            return true;
        };
    }

    // Delayed tasks: one without a delay is queued at once; the others wait until the
    // test lets their time pass (fire_delayed), as if the clock had moved on.
    app::PostToMainAfter after_poster()
    {
        return [this](std::chrono::milliseconds delay, std::function<void()> task) {
            if (delay > std::chrono::milliseconds(0)) {
                std::lock_guard lock(m_mutex);
                if (m_ended)
                    return false;
                m_delayed.push_back(std::move(task));
                return true;
            }
            return poster()(std::move(task));
        };
    }

    // Queues every delayed task still waiting, in the order they were asked for.
    void fire_delayed()
    {
        {
            std::lock_guard lock(m_mutex);
            for (auto& task : m_delayed)
                m_tasks.push_back(std::move(task));
            m_delayed.clear();
        }
        m_changed.notify_all();
    }

    // Runs what is queued now (and what those tasks queue in turn); how many ran.
    std::size_t run_pending()
    {
        std::size_t ran = 0;
        for (;;) {
            std::function<void()> task;
            {
                std::lock_guard lock(m_mutex);
                if (m_tasks.empty())
                    return ran;
                task = std::move(m_tasks.front());
                m_tasks.pop_front();
            }
            task();
            ++ran;
        }
    }

    std::size_t queued() const
    {
        std::lock_guard lock(m_mutex);
        return m_tasks.size();
    }

    // Waits until at least `count` tasks are queued; false at the deadline.
    bool wait_for_queued(std::size_t count, std::chrono::seconds limit = std::chrono::seconds(10))
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, limit, [&] { return m_tasks.size() >= count; });
    }

    // From now on nothing more is taken, as after the loop's end.
    void end()
    {
        std::lock_guard lock(m_mutex);
        m_ended = true;
        m_tasks.clear();
        m_delayed.clear();
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::function<void()>> m_tasks;
    std::deque<std::function<void()>> m_delayed;
    bool m_ended { false };
};

} // namespace tobrin::testing
