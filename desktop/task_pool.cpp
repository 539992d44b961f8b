/*
 * Runs queued tasks on threads started on demand, up to a limit. spawn() queues a task and may add
 * a thread; worker() takes tasks in order until it idles out or the pool stops. One mutex guards
 * the queue, the handles and the counters.
 */
#include "desktop/task_pool.h"

#include "tobrin-base/log.h"
#include "tobrin-base/thread.h"

namespace tobrin::desktop {

TaskPool::TaskPool(std::string name, std::size_t max_threads, std::chrono::milliseconds idle_timeout)
    : m_name(std::move(name))
    , m_max_threads(max_threads == 0 ? 1 : max_threads)
    , m_idle_timeout(idle_timeout)
{
}

TaskPool::~TaskPool()
{
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        // The joins below must run without the mutex, since workers need it to drain the queue and
        // leave.
        threads.swap(m_threads);
    }
    m_ready.notify_all();
    for (auto& thread : threads)
        if (thread.joinable())
            thread.join();
}

bool TaskPool::spawn(std::function<void()> task)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping)
            return false;
        m_queue.push_back(std::move(task));
        // A notified thread still counts as idle until it wakes, hence the comparison with the
        // whole queue: one idle thread and two queued tasks give 1 < 2, so another thread starts.
        if (m_idle < m_queue.size() && m_live < m_max_threads) {
            // Threads that ended on their idle timeout leave finished handles behind.
            std::erase_if(m_threads, [](std::thread& thread) { return !thread.joinable(); });
            ++m_live;
            m_threads.push_back(base::spawn_thread(m_name, [this] { worker(); }));
        }
    }
    m_ready.notify_one();
    return true;
}

std::size_t TaskPool::thread_count() const
{
    std::lock_guard lock(m_mutex);
    return m_live;
}

void TaskPool::worker()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        ++m_idle;
        bool woke = m_ready.wait_for(lock, m_idle_timeout, [&] { return m_stopping || !m_queue.empty(); });
        --m_idle;
        // Stopping alone ends no worker: tasks still queued run first.
        if (m_queue.empty() && (m_stopping || !woke)) {
            --m_live;
            if (!m_stopping) {
                // Nobody will join this thread: detach it and let the handle go.
                for (auto& thread : m_threads)
                    if (thread.get_id() == std::this_thread::get_id())
                        thread.detach();
            }
            return;
        }
        auto task = std::move(m_queue.front());
        m_queue.pop_front();
        lock.unlock();
        // An exception leaving the thread function would terminate the process.
        try {
            task();
        } catch (const std::exception& error) {
            TOBRIN_LOG_ERROR("tobrin_desktop::pool", "task failed: {}", error.what());
        } catch (...) {
            TOBRIN_LOG_ERROR("tobrin_desktop::pool", "task failed with an unknown exception");
        }
        lock.lock();
    }
}

} // namespace tobrin::desktop
