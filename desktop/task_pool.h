#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tobrin::desktop {

// Threads for work that blocks (file and network I/O, a 15-second key capture).
// A task never waits for a free thread while fewer than `max_threads` exist: a
// blocked task must not hold up the next command. Idle threads end after a while.
class TaskPool {
public:
    explicit TaskPool(std::string name, std::size_t max_threads = 64,
                      std::chrono::milliseconds idle_timeout = std::chrono::seconds(10));
    // Runs what was queued, then joins every thread.
    ~TaskPool();
    TaskPool(const TaskPool&) = delete;
    TaskPool& operator=(const TaskPool&) = delete;

    // False once the pool is shutting down: the task is dropped.
    bool spawn(std::function<void()> task);

    std::size_t thread_count() const;

private:
    void worker();

    std::string m_name;
    std::size_t m_max_threads;
    std::chrono::milliseconds m_idle_timeout;
    mutable std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<std::function<void()>> m_queue;
    std::vector<std::thread> m_threads;
    std::size_t m_live { 0 };
    std::size_t m_idle { 0 };
    bool m_stopping { false };
};

} // namespace tobrin::desktop
