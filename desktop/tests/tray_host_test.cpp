// Whether a tray shows the program, as the watch follows it on the test desktop's
// private session bus: a fake StatusNotifierWatcher comes and goes, hosts register with
// it and leave, and it may be slow to answer.

#include "desktop/tray_host.h"

#include "desktop/testing/tray_watcher.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

namespace tobrin::desktop {
namespace {

using namespace std::chrono_literals;
using tobrin::testing::TrayWatcher;

class TrayHostWatchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!std::getenv("DBUS_SESSION_BUS_ADDRESS"))
            GTEST_SKIP() << "needs the test desktop's session bus (scripts/with-desktop)";
        m_context = g_main_context_new();
        g_main_context_push_thread_default(m_context);
        // Wakes the loop now and then, so that a deadline is seen while nothing happens.
        m_tick = g_timeout_source_new(20);
        g_source_set_callback(
            m_tick, +[](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr, nullptr);
        g_source_attach(m_tick, m_context);
    }

    void TearDown() override
    {
        if (!m_context)
            return;
        watch.reset();
        g_source_destroy(m_tick);
        g_source_unref(m_tick);
        // The ends of the watch's subscriptions are queued on this loop: run them.
        while (g_main_context_iteration(m_context, FALSE)) { }
        g_main_context_pop_thread_default(m_context);
        g_main_context_unref(m_context);
    }

    static TrayWatcher::FailureSink fail()
    {
        return [](const std::string& failure) { ADD_FAILURE() << failure; };
    }

    TrayHostPresence presence() const
    {
        auto now = watch->presence();
        EXPECT_TRUE(now.has_value()) << now.error().message();
        return now.value_or(TrayHostPresence::Unknown);
    }

    // Runs this thread's loop until the presence is `wanted`; `seen` is told each value
    // met on the way.
    bool run_until(TrayHostPresence wanted, const std::function<void(TrayHostPresence)>& seen = {})
    {
        auto deadline = std::chrono::steady_clock::now() + 60s;
        for (;;) {
            TrayHostPresence now = presence();
            if (seen)
                seen(now);
            if (now == wanted)
                return true;
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            g_main_context_iteration(m_context, TRUE);
        }
    }

    // Runs this thread's loop until `holds` is true.
    bool run_until_condition(const std::function<bool()>& holds)
    {
        auto deadline = std::chrono::steady_clock::now() + 60s;
        while (!holds()) {
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            g_main_context_iteration(m_context, TRUE);
        }
        return true;
    }

    std::unique_ptr<TrayHostWatch> watch;

private:
    GMainContext* m_context { nullptr };
    GSource* m_tick { nullptr };
};

// A watcher on a busy machine answers late. Until it does, a close must not take the
// program for one without a tray: the presence is never Absent on the way.
TEST_F(TrayHostWatchTest, ASlowWatcherNeverCountsAsNoTray)
{
    TrayWatcher watcher(fail(), { .registered = true, .delay = 1500ms });
    ASSERT_TRUE(watcher.owned());
    watch = std::make_unique<TrayHostWatch>();
    bool seen_absent = false;
    EXPECT_TRUE(run_until(TrayHostPresence::Present,
                          [&](TrayHostPresence now) { seen_absent = seen_absent || now == TrayHostPresence::Absent; }));
    EXPECT_FALSE(seen_absent);
}

// A panel may come up after the program, go away and come back: each change is seen
// from the watcher's own signals, without asking again.
TEST_F(TrayHostWatchTest, FollowsTheWatcherAndItsHostsAsTheyComeAndGo)
{
    watch = std::make_unique<TrayHostWatch>();
    ASSERT_TRUE(run_until(TrayHostPresence::Absent)) << "no watcher, yet a tray";

    auto watcher = std::make_unique<TrayWatcher>(fail(), TrayWatcher::HostAnswer { .registered = true });
    ASSERT_TRUE(watcher->owned());
    EXPECT_TRUE(run_until(TrayHostPresence::Present)) << "a watcher with a host appeared unseen";

    watcher->set_host_registered(false);
    EXPECT_TRUE(run_until(TrayHostPresence::Absent)) << "the last host left unseen";
    watcher->set_host_registered(true);
    EXPECT_TRUE(run_until(TrayHostPresence::Present)) << "a host registered unseen";

    watcher.reset();
    EXPECT_TRUE(run_until(TrayHostPresence::Absent)) << "the watcher went unseen";
}

// Whoever shows the tray's state (the page's banner and Quit) is told each change as it
// happens, and reads the new state when told; a listener set later gets the changes
// from then on.
TEST_F(TrayHostWatchTest, TellsEachChangeAsItHappens)
{
    watch = std::make_unique<TrayHostWatch>();
    std::vector<TrayHostPresence> told;
    watch->on_change([&] { told.push_back(presence()); });
    auto run_until_told = [&](TrayHostPresence wanted) {
        return run_until(wanted) && run_until_condition([&] { return !told.empty() && told.back() == wanted; });
    };
    ASSERT_TRUE(run_until_told(TrayHostPresence::Absent)) << "no watcher, and not told";

    auto watcher = std::make_unique<TrayWatcher>(fail(), TrayWatcher::HostAnswer { .registered = true });
    ASSERT_TRUE(watcher->owned());
    EXPECT_TRUE(run_until_told(TrayHostPresence::Present)) << "a tray came up untold";
    watcher->set_host_registered(false);
    EXPECT_TRUE(run_until_told(TrayHostPresence::Absent)) << "the last host left untold";
    watcher->set_host_registered(true);
    EXPECT_TRUE(run_until_told(TrayHostPresence::Present)) << "a host came back untold";
    watcher.reset();
    EXPECT_TRUE(run_until_told(TrayHostPresence::Absent)) << "the watcher went untold";

    // Told only of changes: never the same state twice in a row.
    for (std::size_t i = 1; i < told.size(); ++i)
        EXPECT_NE(told[i], told[i - 1]) << "at " << i;
}

} // namespace
} // namespace tobrin::desktop
