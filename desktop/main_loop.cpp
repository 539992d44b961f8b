#include "desktop/main_loop.h"

#include "tobrin-base/log.h"

#include <glib-unix.h>
#include <glib.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstring>
#include <limits>
#include <vector>

namespace tobrin::desktop {

namespace {
constexpr std::string_view kMainLoopLogTarget = "tobrin_desktop";
} // namespace

// Lives as long as any idle source or waiting thread refers to it, so a task posted
// just as the loop object goes away never touches freed memory.
struct MainLoop::Shared {
    std::mutex mutex;
    std::condition_variable finished;
    std::deque<std::function<void()>> queue;
    bool scheduled { false };
    enum class Phase { NotStarted, Running, Ended } phase { Phase::NotStarted };
    std::thread::id main_thread { std::this_thread::get_id() };
    GMainLoop* loop { nullptr };
    std::optional<int> exit_code;
    std::uint64_t generation { 0 }; // bumped when the loop ends: wakes waiters

    // Drained in batches: what is posted while a batch runs waits for the next
    // idle callback, which keeps first-in first-out order across threads.
    static gboolean drain(gpointer data)
    {
        auto* self = static_cast<std::shared_ptr<Shared>*>(data);
        auto& shared = **self;
        std::deque<std::function<void()>> batch;
        {
            std::lock_guard lock(shared.mutex);
            batch.swap(shared.queue);
            shared.scheduled = false;
        }
        for (auto& task : batch)
            task();
        return G_SOURCE_REMOVE;
    }

    static void release(gpointer data) { delete static_cast<std::shared_ptr<Shared>*>(data); }

    // The system ends a desktop program with SIGTERM (logout, shutdown), a terminal
    // with SIGINT or SIGHUP. Each ends the loop as the program's own quit does, so that
    // what follows the loop (the exit handlers) runs for them too. GLib turns the
    // signal into a source of this loop: nothing runs in the signal handler itself.
    // The log says which signal ended the program: a logout, a terminal closed and a
    // kill all end it without a word of the program's own.
    static gboolean end_on_signal(gpointer data)
    {
        const auto& watch = *static_cast<const SignalWatch*>(data);
        TOBRIN_LOG_INFO(kMainLoopLogTarget, "quitting on SIG{} ({})", ::sigabbrev_np(watch.signal),
                        ::sigdescr_np(watch.signal));
        auto& shared = *watch.shared;
        std::lock_guard lock(shared.mutex);
        if (!shared.exit_code)
            shared.exit_code = 0;
        if (shared.loop)
            g_main_loop_quit(shared.loop);
        return G_SOURCE_CONTINUE;
    }

    // What a signal's source is handed: the loop it ends and the signal, for the log.
    struct SignalWatch {
        Shared* shared;
        int signal;
    };

    void schedule_locked(const std::shared_ptr<Shared>& self)
    {
        if (scheduled)
            return;
        scheduled = true;
        g_idle_add_full(G_PRIORITY_DEFAULT, &Shared::drain, new std::shared_ptr<Shared>(self), &Shared::release);
    }
};

MainLoop::MainLoop()
    : m_shared(std::make_shared<Shared>())
{
}

MainLoop::~MainLoop()
{
    std::lock_guard lock(m_shared->mutex);
    m_shared->phase = Shared::Phase::Ended;
    m_shared->queue.clear();
    m_shared->finished.notify_all();
}

int MainLoop::run()
{
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->main_thread = std::this_thread::get_id();
        m_shared->loop = loop;
        if (m_shared->exit_code) {
            m_shared->phase = Shared::Phase::Ended;
            g_main_loop_unref(loop);
            m_shared->loop = nullptr;
            return *m_shared->exit_code;
        }
        m_shared->phase = Shared::Phase::Running;
        if (!m_shared->queue.empty())
            m_shared->schedule_locked(m_shared);
    }
    // Only while the loop runs: before and after it there is no quit path to take, and
    // the signals keep their default action.
    std::vector<guint> signal_sources;
    Shared::SignalWatch watches[] = { { m_shared.get(), SIGTERM },
                                      { m_shared.get(), SIGINT },
                                      { m_shared.get(), SIGHUP } };
    for (auto& watch : watches)
        signal_sources.push_back(g_unix_signal_add(watch.signal, &Shared::end_on_signal, &watch));
    g_main_loop_run(loop);
    for (guint source : signal_sources)
        g_source_remove(source);
    std::deque<std::function<void()>> dropped;
    int code = 0;
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->phase = Shared::Phase::Ended;
        m_shared->loop = nullptr;
        dropped.swap(m_shared->queue);
        code = m_shared->exit_code.value_or(0);
        ++m_shared->generation;
    }
    m_shared->finished.notify_all();
    // Destroyed outside the lock: a task's captures may post again.
    dropped.clear();
    g_main_loop_unref(loop);
    return code;
}

void MainLoop::exit(int code)
{
    std::lock_guard lock(m_shared->mutex);
    if (!m_shared->exit_code)
        m_shared->exit_code = code;
    if (m_shared->loop)
        g_main_loop_quit(m_shared->loop);
}

bool MainLoop::post(std::function<void()> task)
{
    std::lock_guard lock(m_shared->mutex);
    if (m_shared->phase == Shared::Phase::Ended)
        return false;
    m_shared->queue.push_back(std::move(task));
    if (m_shared->phase == Shared::Phase::Running)
        m_shared->schedule_locked(m_shared);
    return true;
}

bool MainLoop::post_after(std::chrono::milliseconds delay, std::function<void()> task)
{
    struct Timeout {
        std::shared_ptr<Shared> shared;
        std::function<void()> task;
    };
    {
        std::lock_guard lock(m_shared->mutex);
        if (m_shared->phase == Shared::Phase::Ended)
            return false;
    }
    auto fire = [](gpointer data) -> gboolean {
        auto* timeout = static_cast<Timeout*>(data);
        bool ended = false;
        {
            std::lock_guard lock(timeout->shared->mutex);
            ended = timeout->shared->phase == Shared::Phase::Ended;
        }
        if (!ended)
            timeout->task();
        return G_SOURCE_REMOVE;
    };
    auto release = [](gpointer data) { delete static_cast<Timeout*>(data); };
    auto milliseconds = static_cast<guint>(
        std::clamp<std::chrono::milliseconds::rep>(delay.count(), 0, std::numeric_limits<guint>::max()));
    // The default context, like the idle source of post(): it is the one run() iterates.
    g_timeout_add_full(G_PRIORITY_DEFAULT, milliseconds, fire, new Timeout { m_shared, std::move(task) }, release);
    return true;
}

bool MainLoop::post_and_wait(std::function<void()> task)
{
    if (is_main_thread()) {
        if (has_ended())
            return false;
        task();
        return true;
    }
    struct Done {
        bool ran { false };
    };
    auto done = std::make_shared<Done>();
    auto shared = m_shared;
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(shared->mutex);
        generation = shared->generation;
    }
    bool queued = post([task = std::move(task), done, shared] {
        task();
        {
            std::lock_guard lock(shared->mutex);
            done->ran = true;
        }
        shared->finished.notify_all();
    });
    if (!queued)
        return false;
    std::unique_lock lock(shared->mutex);
    shared->finished.wait(
        lock, [&] { return done->ran || shared->phase == Shared::Phase::Ended || shared->generation != generation; });
    return done->ran;
}

bool MainLoop::is_main_thread() const
{
    std::lock_guard lock(m_shared->mutex);
    return std::this_thread::get_id() == m_shared->main_thread;
}

bool MainLoop::has_ended() const
{
    std::lock_guard lock(m_shared->mutex);
    return m_shared->phase == Shared::Phase::Ended;
}

} // namespace tobrin::desktop
