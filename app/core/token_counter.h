#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace tobrin::app {

// A counter that sequences delayed work: an action notes the value when it is
// scheduled and acts only if the counter still holds it when its time comes. The
// counter only ever rises, by one at a time; reading it is one atomic load. Waiters
// are woken by every raise, so work that has become moot ends at once instead of
// sleeping out its delay.
class TokenCounter {
public:
    std::uint64_t current() const { return m_value.load(); }

    // Returns the new value.
    std::uint64_t raise()
    {
        std::uint64_t raised;
        {
            // Raised under the mutex so that a waiter between its check and its wait
            // cannot miss the wake-up.
            std::lock_guard lock(m_mutex);
            raised = m_value.fetch_add(1) + 1;
        }
        m_changed.notify_all();
        return raised;
    }

    // Raises the counter only while it still holds `token`: a check and a raise in one
    // step, so nothing that raised it in between is undone. Whether it raised.
    bool raise_from(std::uint64_t token)
    {
        bool raised;
        {
            std::lock_guard lock(m_mutex);
            raised = m_value.compare_exchange_strong(token, token + 1);
        }
        if (raised)
            m_changed.notify_all();
        return raised;
    }

    // Waits `period`, or less when the counter moves away from `token` first. Whether
    // the counter still holds `token` afterwards.
    template<typename Rep, typename Period>
    bool holds_after(std::uint64_t token, std::chrono::duration<Rep, Period> period) const
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, period, [&] { return m_value.load() != token; });
        return m_value.load() == token;
    }

private:
    std::atomic<std::uint64_t> m_value { 0 };
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
};

} // namespace tobrin::app
