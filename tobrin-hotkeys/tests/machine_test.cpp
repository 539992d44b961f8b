/*
 * Drives the shortcut state machine by hand, with made-up times instead of a clock, so no test has
 * to wait. Most of the behaviour is in a table of scenarios, whose steps each give a key or a
 * timer call and the events and state expected after it. The separate tests below cover what the
 * table cannot express: log lines, lost releases, running captures, suspending and config changes.
 * Each machine gets a function that says whether a modifier is physically down, and it answers yes
 * except where a lost release is tested.
 */
#include "tobrin-base/testing/log_capture.h"
#include "tobrin-hotkeys/machine.h"

#include <gtest/gtest.h>

#include <set>

using namespace tobrin::hotkeys;
using namespace std::chrono_literals;
using E = HotkeyEvent;
using S = MachineState;

namespace {

constexpr Key kLCtrl = Key::mod(Modifier::LeftCtrl);
constexpr Key kRCtrl = Key::mod(Modifier::RightCtrl);
constexpr Key kLShift = Key::mod(Modifier::LeftShift);
constexpr Key kLAlt = Key::mod(Modifier::LeftAlt);
constexpr Key kSpace = Key::named(Key::Kind::Space);
constexpr Key kEsc = Key::named(Key::Kind::Escape);
constexpr Key kC = Key::character('C');

// The injected variants are kept apart from Press and Release because the machine must ignore
// them, while Timer stands for a call without a key.
enum class Op { Press, Release, Timer, InjectedPress, InjectedRelease };

struct Step {
    Op op;
    Key key;
    // Counted from the start of the scenario, not from the step before.
    int at_ms;
    std::vector<E> events;
    S state;
};

// The steps run in order on one machine, so each builds on the state left by those before it.
// Every scenario starts with a new machine.
struct Scenario {
    const char* name;
    HotkeyConfig config;
    std::vector<Step> steps;
};

// The 600 ms count differently in the two modes. When holding, they are the wait before Start:
// nothing at 599, Start at 600. In toggle mode they are the longest press that is still a tap: a
// release at 600 starts, one at 601 gives nothing.
HotkeyConfig hold_ctrl(bool toggle = false, bool no_lock = false)
{
    return { "Escape", Modifier::Ctrl, 600, toggle, no_lock };
}
// A combination does not wait for the delay: Start comes with the press of Space itself. The held
// modifiers must match exactly, so an added LeftAlt keeps it from firing.
HotkeyConfig ctrl_shift_space(bool toggle = false)
{
    return { "Escape", ComboTrigger { { Modifier::Ctrl, Modifier::Shift }, "Space" }, 600, toggle, false };
}

Step press(Key k, int at, std::vector<E> events, S state)
{
    return { Op::Press, k, at, std::move(events), state };
}
Step release(Key k, int at, std::vector<E> events, S state)
{
    return { Op::Release, k, at, std::move(events), state };
}
Step timer(int at, std::vector<E> events, S state)
{
    // The key is only a filler, since the runner passes no key to on_timer.
    return { Op::Timer, kEsc, at, std::move(events), state };
}
// Takes no events, because an injected key must never cause one. The state given is the one the
// machine was already in.
Step injected(Op op, Key k, int at, S state)
{
    return { op, k, at, {}, state };
}

// A key that comes after the deadline first brings the overdue Start: Shift at 700 gives Start and
// Lock in one call, though no timer ran at 600. A dictation ended by a key press goes to
// WaitRelease while a trigger key is down, so that the same press cannot begin a new one, and
// straight to Idle otherwise. That is why Shift stopping a locked dictation at 800 ends in Idle:
// Ctrl was let go at 720.
const Scenario kScenarios[] = {
    { "hold starts after the delay and stops on release",
      hold_ctrl(),
      { press(kLCtrl, 0, {}, S::PendingHold), timer(599, {}, S::PendingHold), timer(600, { E::Start }, S::Holding),
        release(kLCtrl, 2000, { E::Stop }, S::Idle) } },
    { "a key arriving after the deadline sees the hold started",
      hold_ctrl(),
      { press(kLCtrl, 0, {}, S::PendingHold), press(kLShift, 700, { E::Start, E::Lock }, S::Locked) } },
    { "ctrl+c abandons the hold",
      hold_ctrl(),
      { press(kLCtrl, 0, {}, S::PendingHold), press(kC, 100, {}, S::Shortcut), timer(700, {}, S::Shortcut),
        release(kC, 800, {}, S::Shortcut), release(kLCtrl, 900, {}, S::Idle) } },
    { "a short tap in hold mode does nothing",
      hold_ctrl(),
      { press(kLCtrl, 0, {}, S::PendingHold), release(kLCtrl, 300, {}, S::Idle) } },
    { "auto-repeat neither restarts the hold nor counts as another key",
      hold_ctrl(),
      { press(kLCtrl, 0, {}, S::PendingHold), press(kLCtrl, 300, {}, S::PendingHold),
        timer(600, { E::Start }, S::Holding) } },
    { "toggle: tap starts, next press stops, release idles",
      hold_ctrl(true),
      { press(kLCtrl, 0, {}, S::PendingHold), timer(5000, {}, S::PendingHold),
        release(kLCtrl, 600, { E::Start }, S::Toggled), press(kLCtrl, 3000, { E::Stop }, S::WaitRelease),
        release(kLCtrl, 3100, {}, S::Idle) } },
    { "toggle: a long hold gives nothing",
      hold_ctrl(true),
      { press(kLCtrl, 0, {}, S::PendingHold), release(kLCtrl, 601, {}, S::Idle) } },
    { "combination starts at once and stops when its key is released",
      ctrl_shift_space(),
      { press(kLCtrl, 0, {}, S::Idle), press(kLShift, 10, {}, S::Idle), press(kSpace, 20, { E::Start }, S::Holding),
        release(kSpace, 30, { E::Stop }, S::Idle) } },
    { "combination with an extra modifier is ignored",
      ctrl_shift_space(),
      { press(kLCtrl, 0, {}, S::Idle), press(kLShift, 10, {}, S::Idle), press(kLAlt, 20, {}, S::Idle),
        press(kSpace, 30, {}, S::Idle) } },
    { "combination in toggle mode",
      ctrl_shift_space(true),
      { press(kLCtrl, 0, {}, S::Idle), press(kLShift, 0, {}, S::Idle), press(kSpace, 0, { E::Start }, S::Toggled),
        release(kSpace, 10, {}, S::Toggled), press(kSpace, 20, { E::Stop }, S::WaitRelease),
        release(kSpace, 30, {}, S::Idle) } },
    { "cancel while holding waits for the trigger's release without a stop",
      hold_ctrl(),
      { press(kLCtrl, 0, {}, S::PendingHold), timer(600, { E::Start }, S::Holding),
        press(kEsc, 700, { E::Cancel }, S::WaitRelease), release(kLCtrl, 800, {}, S::Idle) } },
    { "shift locks, the trigger stops",
      hold_ctrl(),
      { press(kLCtrl, 0, {}, S::PendingHold), timer(600, { E::Start }, S::Holding),
        press(kLShift, 700, { E::Lock }, S::Locked), release(kLShift, 750, {}, S::Locked),
        release(kLCtrl, 800, {}, S::Locked), press(kLCtrl, 900, { E::Stop }, S::WaitRelease),
        release(kLCtrl, 950, {}, S::Idle) } },
    { "shift again also stops a locked dictation",
      hold_ctrl(),
      { press(kLCtrl, 0, {}, S::PendingHold), timer(600, { E::Start }, S::Holding),
        press(kLShift, 700, { E::Lock }, S::Locked), release(kLShift, 710, {}, S::Locked),
        release(kLCtrl, 720, {}, S::Locked), press(kLShift, 800, { E::Stop }, S::Idle) } },
    { "cancel stops a locked dictation",
      hold_ctrl(),
      { press(kLCtrl, 0, {}, S::PendingHold), timer(600, { E::Start }, S::Holding),
        press(kLShift, 700, { E::Lock }, S::Locked), press(kEsc, 800, { E::Cancel }, S::WaitRelease) } },
    { "no lock: shift does nothing while holding",
      hold_ctrl(false, true),
      { press(kLCtrl, 0, {}, S::PendingHold), timer(600, { E::Start }, S::Holding), press(kLShift, 700, {}, S::Holding),
        release(kLCtrl, 800, { E::Stop }, S::Idle) } },
    { "side-less trigger stops only when both sides are up",
      hold_ctrl(),
      { press(kLCtrl, 0, {}, S::PendingHold), press(kRCtrl, 10, {}, S::PendingHold),
        timer(600, { E::Start }, S::Holding), release(kLCtrl, 700, {}, S::Holding),
        release(kRCtrl, 800, { E::Stop }, S::Idle) } },
    { "injected keys change nothing",
      hold_ctrl(),
      { injected(Op::InjectedPress, kLCtrl, 0, S::Idle), timer(700, {}, S::Idle),
        press(kLCtrl, 1000, {}, S::PendingHold), timer(1600, { E::Start }, S::Holding),
        injected(Op::InjectedRelease, kLCtrl, 1700, S::Holding), injected(Op::InjectedPress, kEsc, 1800, S::Holding),
        release(kLCtrl, 1900, { E::Stop }, S::Idle) } },
};

// Makes a time point from a plain number of milliseconds. Only differences between such times
// matter here, so the clock's epoch serves as zero.
SteadyTime at(int ms)
{
    return SteadyTime {} + std::chrono::milliseconds(ms);
}

} // namespace

// Checks events and state after each step, so a wrong transition shows up at the step that made it
// and not only in the final result.
TEST(ShortcutMachine, FollowsTheTransitionTable)
{
    tobrin::testing::LogCapture quiet;
    for (const auto& scenario : kScenarios) {
        SCOPED_TRACE(scenario.name);
        auto config = validate_hotkey_config(scenario.config, false);
        ASSERT_TRUE(config.has_value());
        // The null pointer means there is no capture counter, so these machines never pause.
        ShortcutMachine machine(*config, nullptr, [](Modifier) { return true; });
        for (std::size_t i = 0; i < scenario.steps.size(); ++i) {
            const Step& step = scenario.steps[i];
            // Adds the step's index to the scenario's name in a failure, counted from 0.
            SCOPED_TRACE(testing::Message() << "step " << i);
            std::vector<E> events;
            switch (step.op) {
            case Op::Press: events = machine.on_key({ step.key, true, false }, at(step.at_ms)); break;
            case Op::Release: events = machine.on_key({ step.key, false, false }, at(step.at_ms)); break;
            case Op::InjectedPress: events = machine.on_key({ step.key, true, true }, at(step.at_ms)); break;
            case Op::InjectedRelease: events = machine.on_key({ step.key, false, true }, at(step.at_ms)); break;
            case Op::Timer: events = machine.on_timer(at(step.at_ms)); break;
            }
            EXPECT_EQ(events, step.events);
            EXPECT_EQ(machine.state(), step.state);
        }
    }
}

TEST(ShortcutMachine, LogsATriggerItIgnores)
{
    tobrin::testing::LogCapture capture;
    tobrin::base::set_max_log_level(tobrin::base::LogLevel::Info);
    // The trigger also needs Shift, which is never pressed, so Space arrives with Ctrl alone and
    // is ignored. The log line lists Space among the held keys, so the press has been recorded
    // before the line is written.
    ShortcutMachine machine(*validate_hotkey_config(ctrl_shift_space(), false), nullptr, [](Modifier) { return true; });
    machine.on_key({ kLCtrl, true, false }, at(0));
    machine.on_key({ kSpace, true, false }, at(1));
    EXPECT_TRUE(capture.contains("tobrin-hotkeys: trigger Space ignored (idle), keys held [Mod(LeftCtrl), Space]"));
}

TEST(ShortcutMachine, DropsModifiersWhoseReleaseWasMissed)
{
    tobrin::testing::LogCapture capture;
    tobrin::base::set_max_log_level(tobrin::base::LogLevel::Info);
    // Stands in for the physical keyboard. The machine's callback looks into this set at each
    // call, so the test can change the answer midway without sending the machine a key.
    std::set<Modifier> up;
    ShortcutMachine machine(*validate_hotkey_config(hold_ctrl(), false), nullptr,
                            [&](Modifier m) { return !up.contains(m); });
    machine.on_key({ kLCtrl, true, false }, at(0));
    machine.on_key({ kC, true, false }, at(10));
    ASSERT_EQ(machine.state(), S::Shortcut);
    // The release of LeftCtrl got lost (a lock screen took it, say).
    up.insert(Modifier::LeftCtrl);
    // Shortcut normally lasts until the trigger is released, which will not happen here. The next
    // key press makes the machine compare its held modifiers with the keyboard, drop LeftCtrl and
    // return to Idle.
    machine.on_key({ kSpace, true, false }, at(5000));
    EXPECT_EQ(machine.state(), S::Idle);
    EXPECT_FALSE(keys_contain(machine.held(), kLCtrl));
    EXPECT_TRUE(capture.contains("tobrin-hotkeys: dropped stale keys [Mod(LeftCtrl)]"));
    // The next real press of the trigger works again.
    up.clear();
    // Pressed at 6000, so the hold is due at 6600. C and Space were never released and still count
    // as held, yet they do not keep the new hold from starting.
    machine.on_key({ kLCtrl, true, false }, at(6000));
    EXPECT_EQ(machine.on_timer(at(6600)), std::vector<E> { E::Start });
}

TEST(ShortcutMachine, PausesWhileACaptureRunsAndWaitsForTheTriggerAfterwards)
{
    // The machine only gets the address of this counter, so it is declared first and outlives the
    // machine.
    std::atomic<int> captures { 0 };
    ShortcutMachine machine(*validate_hotkey_config(hold_ctrl(), false), &captures, [](Modifier) { return true; });
    captures = 1;
    // The press gives no event during a capture, but the machine still remembers the key as held,
    // which matters once the capture is over.
    EXPECT_TRUE(machine.on_key({ kLCtrl, true, false }, at(0)).empty());
    EXPECT_EQ(machine.status_number(), kPausedStatus);
    // Long past the 600 ms: a press made during a capture must not turn into a hold.
    EXPECT_TRUE(machine.on_timer(at(1000)).empty());
    captures = 0;
    // The machine notices the end of the capture with this key. LeftCtrl is still down from the
    // capture, so it waits for the release instead of taking the old press for a new hold.
    machine.on_key({ kC, true, false }, at(1100));
    EXPECT_EQ(machine.state(), S::WaitRelease);
    machine.on_key({ kLCtrl, false, false }, at(1200));
    EXPECT_EQ(machine.state(), S::Idle);
}

TEST(ShortcutMachine, SuspendAndResume)
{
    ShortcutMachine machine(*validate_hotkey_config(hold_ctrl(), false), nullptr, [](Modifier) { return true; });
    machine.on_key({ kLCtrl, true, false }, at(0));
    machine.suspend();
    // The pending hold was due at 600. Suspending withdraws that deadline, so a timer call at 1000
    // finds nothing to start.
    EXPECT_EQ(machine.deadline(), std::nullopt);
    EXPECT_TRUE(machine.on_timer(at(1000)).empty());
    machine.resume();
    // LeftCtrl was pressed before the suspension and never released, so its hold is not taken up
    // again: the user has to let go first.
    EXPECT_EQ(machine.state(), S::WaitRelease);
    EXPECT_EQ(machine.status_number(), static_cast<std::uint8_t>(S::WaitRelease));
}

TEST(ShortcutMachine, ConfigChangeCancelsOnlyWhenTheShortcutChanged)
{
    tobrin::testing::LogCapture quiet;
    ShortcutMachine machine(*validate_hotkey_config(hold_ctrl(), false), nullptr, [](Modifier) { return true; });
    machine.on_key({ kLCtrl, true, false }, at(0));
    machine.on_timer(at(600));
    // Only the delay differs, not the shortcut itself, so the running dictation goes on
    // undisturbed.
    auto slower = hold_ctrl();
    slower.hold_delay_ms = 1200;
    EXPECT_TRUE(machine.on_config(slower).empty());
    EXPECT_EQ(machine.state(), S::Holding);

    auto bad = hold_ctrl();
    // on_config takes an unchecked config, unlike the constructor. One with an unknown cancel key
    // is turned down as a whole and the machine keeps working with the old one.
    bad.cancel_key = "nope";
    EXPECT_TRUE(machine.on_config(bad).empty());
    EXPECT_EQ(machine.state(), S::Holding);

    // With another trigger, releasing Ctrl could no longer stop the dictation, so the change ends
    // it at once, with Cancel and not Stop.
    HotkeyConfig alt { "Escape", Modifier::Alt, 600, false, false };
    EXPECT_EQ(machine.on_config(alt), std::vector<E> { E::Cancel });
    EXPECT_EQ(machine.state(), S::Idle); // LeftCtrl is no trigger key of Alt
}
