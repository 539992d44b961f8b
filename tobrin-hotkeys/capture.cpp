/*
 * Counts running shortcut captures and keeps the latest one's channel in a single slot. Each begin
 * needs exactly one end: cancelling empties the slot but leaves the count raised until the capture
 * itself finishes.
 */
#include "tobrin-hotkeys/capture.h"

#include <mutex>

namespace tobrin::hotkeys {

namespace {

std::mutex g_pending_mutex;
std::shared_ptr<ListenerChannel> g_pending_capture;

} // namespace

std::atomic<int>& capture_count()
{
    static std::atomic<int> count { 0 };
    return count;
}

void begin_shortcut_capture(std::shared_ptr<ListenerChannel> channel)
{
    capture_count().fetch_add(1);
    std::lock_guard lock(g_pending_mutex);
    g_pending_capture = std::move(channel);
}

void cancel_shortcut_capture()
{
    std::shared_ptr<ListenerChannel> pending;
    {
        std::lock_guard lock(g_pending_mutex);
        pending = std::move(g_pending_capture);
    }
    // Sent after the lock is released, so a slow send cannot hold up begin or end.
    if (pending)
        pending->send(ShutdownListener {});
}

void end_shortcut_capture(const std::shared_ptr<ListenerChannel>& own)
{
    {
        std::lock_guard lock(g_pending_mutex);
        if (g_pending_capture == own)
            g_pending_capture.reset();
    }
    capture_count().fetch_sub(1);
}

} // namespace tobrin::hotkeys
