/*
 * Runs the listener loop with keys sent through its channel instead of a real keyboard, and checks
 * the events, status and log lines that come out. Two tests use a listener on its own thread and
 * wait for its events, since they need real time to pass or the thread to outlive an error. The
 * others fill and close the channel first and then call run_listener directly, which makes them
 * independent of timing.
 */
#include "tobrin-base/testing/log_capture.h"
#include "tobrin-base/thread.h"
#include "tobrin-hotkeys/listener.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace tobrin::hotkeys;
using namespace std::chrono_literals;

namespace {

// Owns a listener thread together with what the thread uses. The callback captures this, so the
// object must stay where it was built until the destructor has joined the thread.
struct RunningListener {
    std::shared_ptr<ListenerChannel> channel = std::make_shared<ListenerChannel>();
    std::shared_ptr<ListenerStatus> status = std::make_shared<ListenerStatus>();
    tobrin::base::Channel<HotkeyEvent> events;
    std::thread thread;

    explicit RunningListener(HotkeyConfig config, HotkeyCallback extra = {})
    {
        // The validated config is dereferenced unchecked, so tests must pass a valid one. The last
        // callback reports each modifier as physically down, which keeps the listener from
        // dropping a held one as stale.
        ListenerContext context { channel,
                                  *validate_hotkey_config(config, false),
                                  [this, extra](HotkeyEvent e) {
                                      // Sent before the extra callback runs, so a test still
                                      // receives the event when that callback throws.
                                      events.send(e);
                                      if (extra)
                                          extra(e);
                                  },
                                  status,
                                  nullptr,
                                  [](Modifier) { return true; } };
        thread = tobrin::base::spawn_thread(
            "tobrin-hotkeys", [context = std::move(context)]() mutable { run_listener(std::move(context)); });
    }
    ~RunningListener()
    {
        // The loop has to be told to end before the join, or the join would wait forever. Joining
        // here, before the members are destroyed, also keeps the callback from using a dead
        // channel.
        channel->send(ShutdownListener {});
        thread.join();
    }
    void key(Key k, bool down) { channel->send(KeyInput { k, down, false }); }
};

} // namespace

// After the press no further key is sent, so Start can only come from the listener waking up by
// itself once the 200 ms are over. The 10 s are just an upper limit for a slow machine.
TEST(Listener, StartsAHoldWithoutFurtherKeys)
{
    RunningListener listener({ "Escape", Modifier::Ctrl, 200, false, false });
    listener.key(Key::mod(Modifier::LeftCtrl), true);
    EXPECT_EQ(listener.events.receive_for(10s), HotkeyEvent::Start);
    listener.key(Key::mod(Modifier::LeftCtrl), false);
    EXPECT_EQ(listener.events.receive_for(10s), HotkeyEvent::Stop);
    // The listener thread is still running, so its status is read under the mutex. The check
    // relies on Idle being published by the time Stop is received.
    std::lock_guard lock(listener.status->mutex);
    EXPECT_EQ(listener.status->state, static_cast<std::uint8_t>(MachineState::Idle));
}

TEST(Listener, SurvivesACallbackThatThrows)
{
    tobrin::testing::LogCapture capture;
    tobrin::base::set_max_log_level(tobrin::base::LogLevel::Info);
    {
        RunningListener listener({ "Escape", ComboTrigger { { Modifier::Ctrl }, "Space" }, 600, false, false },
                                 [](HotkeyEvent e) {
                                     // Only Start throws. The Stop received afterwards shows that
                                     // the thread outlived the exception and went on handling
                                     // keys.
                                     if (e == HotkeyEvent::Start)
                                         throw std::runtime_error("boom");
                                 });
        listener.key(Key::mod(Modifier::LeftCtrl), true);
        listener.key(Key::named(Key::Kind::Space), true);
        EXPECT_EQ(listener.events.receive_for(10s), HotkeyEvent::Start);
        listener.key(Key::named(Key::Kind::Space), false);
        EXPECT_EQ(listener.events.receive_for(10s), HotkeyEvent::Stop);
    }
    // Checked after the inner block, whose end joins the thread, so the line has been logged by
    // now if it ever will be.
    EXPECT_TRUE(capture.contains("tobrin-hotkeys: event callback panicked on Start"));
}

TEST(Listener, PublishesHeldKeysAndEndsWhenTheChannelCloses)
{
    auto channel = std::make_shared<ListenerChannel>();
    auto status = std::make_shared<ListenerStatus>();
    ListenerContext context { channel, *validate_hotkey_config({ "Escape", Modifier::Alt, 600, false, false }, false),
                              {},      status,
                              nullptr, [](Modifier) { return true; } };
    // Q is not part of the Alt trigger and causes no event, so the context can do with an empty
    // callback. No release follows, which is why Q is still held at the end.
    channel->send(KeyInput { Key::character('Q'), true, false });
    channel->close();
    run_listener(std::move(context)); // returns: the channel is drained and closed
    std::lock_guard lock(status->mutex);
    EXPECT_EQ(status->held, std::vector<Key> { Key::character('Q') });
}

// By the time a busy machine lets the listener handle a quick Ctrl+Space, the user has
// let go of Ctrl: the system says it is up. Its release is already queued, so it was
// down when Space went down; only a modifier whose release never comes is dropped.
TEST(Listener, AModifierReleasedWhileTheListenerLagsStillMakesTheShortcut)
{
    const Key ctrl = Key::mod(Modifier::LeftCtrl);
    const Key space = Key::named(Key::Kind::Space);
    struct Case {
        const char* name;
        std::vector<KeyInput> keys;
        std::vector<HotkeyEvent> expected;
    };
    // The system reports Ctrl as up in all four cases, so the queue decides. In the first two a
    // real release of Ctrl waits behind the Space press: Ctrl counts as held, Space gives Start
    // and its release Stop. In the last two no real release is queued, so Ctrl is dropped and
    // Space alone matches nothing.
    const Case cases[] = {
        { "a quick tap, all of it queued",
          { { ctrl, true, false }, { space, true, false }, { space, false, false }, { ctrl, false, false } },
          { HotkeyEvent::Start, HotkeyEvent::Stop } },
        { "Ctrl let go first",
          { { ctrl, true, false }, { space, true, false }, { ctrl, false, false }, { space, false, false } },
          { HotkeyEvent::Start, HotkeyEvent::Stop } },
        { "a release that never came", { { ctrl, true, false }, { space, true, false }, { space, false, false } }, {} },
        // What the program typed itself says nothing of the user's hand.
        { "only an injected release",
          { { ctrl, true, false }, { space, true, false }, { space, false, false }, { ctrl, false, true } },
          {} },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto channel = std::make_shared<ListenerChannel>();
        std::vector<HotkeyEvent> events;
        ListenerContext context {
            channel,
            *validate_hotkey_config({ "Escape", ComboTrigger { { Modifier::Ctrl }, "Space" }, 600, false, false },
                                    false),
            [&](HotkeyEvent e) { events.push_back(e); },
            std::make_shared<ListenerStatus>(),
            nullptr,
            [](Modifier) { return false; },
        };
        for (const auto& key : c.keys)
            channel->send(key);
        // Everything is queued before the listener sees its first key, which produces the lag
        // without any sleeping. Closing the channel lets run_listener return once the queue is
        // empty.
        channel->close();
        run_listener(std::move(context));
        EXPECT_EQ(events, c.expected);
    }
}
