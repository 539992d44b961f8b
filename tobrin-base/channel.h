#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

namespace tobrin::base {

// Many senders, one receiver. Closing wakes the receiver; what was sent before the
// close is still delivered, then receive() returns nothing.
template<typename T>
class Channel {
public:
    // Returns false once the channel is closed: the message is dropped.
    bool send(T value)
    {
        {
            std::lock_guard lock(m_mutex);
            if (m_closed)
                return false;
            m_queue.push_back(std::move(value));
        }
        m_ready.notify_one();
        return true;
    }

    // Blocks until a message arrives or the channel is closed and drained.
    std::optional<T> receive()
    {
        std::unique_lock lock(m_mutex);
        m_ready.wait(lock, [&] { return !m_queue.empty() || m_closed; });
        return pop_locked();
    }

    // Nothing when the time passes without a message, or when closed and drained.
    template<typename Rep, typename Period>
    std::optional<T> receive_for(std::chrono::duration<Rep, Period> timeout)
    {
        std::unique_lock lock(m_mutex);
        m_ready.wait_for(lock, timeout, [&] { return !m_queue.empty() || m_closed; });
        return pop_locked();
    }

    template<typename Clock, typename Duration>
    std::optional<T> receive_until(std::chrono::time_point<Clock, Duration> deadline)
    {
        std::unique_lock lock(m_mutex);
        m_ready.wait_until(lock, deadline, [&] { return !m_queue.empty() || m_closed; });
        return pop_locked();
    }

    std::optional<T> try_receive()
    {
        std::lock_guard lock(m_mutex);
        return pop_locked();
    }

    // Whether a message already sent and not yet received matches: lets the receiver
    // see what is coming without taking it out of turn.
    template<typename Predicate>
    bool any_waiting(Predicate matches) const
    {
        std::lock_guard lock(m_mutex);
        for (const T& value : m_queue)
            if (matches(value))
                return true;
        return false;
    }

    void close()
    {
        {
            std::lock_guard lock(m_mutex);
            m_closed = true;
        }
        m_ready.notify_all();
    }

    bool is_closed() const
    {
        std::lock_guard lock(m_mutex);
        return m_closed;
    }

private:
    std::optional<T> pop_locked()
    {
        if (m_queue.empty())
            return std::nullopt;
        std::optional<T> value(std::in_place, std::move(m_queue.front()));
        m_queue.pop_front();
        return value;
    }

    mutable std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<T> m_queue;
    bool m_closed { false };
};

} // namespace tobrin::base
