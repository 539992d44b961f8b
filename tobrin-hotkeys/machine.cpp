/*
 * Turns one shortcut's key presses and releases into Start, Lock, Stop and Cancel events. A real
 * key first updates the list of held keys, then a switch on the current state decides what
 * follows; the same list picks the state after a pause or a new configuration. A hold completes
 * through on_timer, which the caller runs at deadline(), or inside on_key when a key is handled
 * first. No mutex guards the members, so calls must not overlap; only the capture count is atomic.
 */
#include "tobrin-hotkeys/machine.h"

#include "tobrin-base/log.h"

#include <algorithm>

namespace tobrin::hotkeys {

namespace {

constexpr const char* kMachineLog = "tobrin_hotkeys::listener";

// Side-less modifiers and Fn are left out, so drop_stale_keys never removes them from the held
// list.
constexpr Modifier kSidedModifiers[] = {
    Modifier::LeftCtrl,  Modifier::RightCtrl,  Modifier::LeftAlt, Modifier::RightAlt,
    Modifier::LeftShift, Modifier::RightShift, Modifier::LeftCmd, Modifier::RightCmd,
};

bool is_sided_modifier(const Key& key)
{
    auto m = key.modifier();
    return m && std::find(std::begin(kSidedModifiers), std::end(kSidedModifiers), *m) != std::end(kSidedModifiers);
}

} // namespace

std::string_view machine_state_word(MachineState state)
{
    switch (state) {
    case MachineState::Idle: return "idle";
    case MachineState::PendingHold: return "pendingHold";
    case MachineState::Shortcut: return "shortcut";
    case MachineState::Holding: return "holding";
    case MachineState::Locked: return "locked";
    case MachineState::Toggled: return "toggled";
    case MachineState::WaitRelease: return "waitRelease";
    }
    // Reached only by a number outside the enum, since the switch names each state.
    return "?";
}

ShortcutMachine::ShortcutMachine(ValidHotkeyConfig config, const std::atomic<int>* capture_count,
                                 ModifierIsDown modifier_is_down)
    : m_config(std::move(config))
    , m_capture_count(capture_count)
    , m_modifier_is_down(std::move(modifier_is_down))
{
}

bool ShortcutMachine::trigger_held() const
{
    // With side-less Ctrl as trigger, LeftCtrl and RightCtrl both count, so letting go of one
    // while the other is down still answers true.
    return std::any_of(m_held.begin(), m_held.end(), [&](const Key& k) { return is_trigger_key(m_config, k); });
}

MachineState ShortcutMachine::by_held() const
{
    return trigger_held() ? MachineState::WaitRelease : MachineState::Idle;
}

bool ShortcutMachine::hold_elapsed(SteadyTime now) const
{
    // The limit is inclusive: pressed at 0 with a 600 ms hold, it has elapsed at 600. Toggle mode
    // is excluded because there the release decides, not the time.
    return m_state == MachineState::PendingHold && !m_config.toggle && now >= m_since + m_config.hold;
}

std::optional<SteadyTime> ShortcutMachine::deadline() const
{
    // Without a deadline the caller waits for the next message with no time limit.
    if (m_state != MachineState::PendingHold || m_paused || m_config.toggle)
        return std::nullopt;
    return m_since + m_config.hold;
}

void ShortcutMachine::update_pause()
{
    // The capture count is read only here, on a key or a resume, so a capture that begins between
    // keys takes effect at the next key.
    bool should_pause = m_suspended || (m_capture_count && m_capture_count->load() > 0);
    if (should_pause == m_paused)
        return;
    // Keys are still tracked during a pause, so a trigger held across its end gives WaitRelease
    // and must be let go before it can start anything.
    m_paused = should_pause;
    if (m_paused)
        m_state = MachineState::Idle;
    else
        m_state = by_held();
}

void ShortcutMachine::suspend()
{
    // Set even when a capture has already paused the machine, so that the end of the capture alone
    // does not wake it.
    m_suspended = true;
    if (!m_paused) {
        m_paused = true;
        m_state = MachineState::Idle;
    }
}

void ShortcutMachine::resume()
{
    // The machine stays paused if a capture is still running.
    m_suspended = false;
    update_pause();
}

bool ShortcutMachine::drop_stale_keys(const KeyInput& input)
{
    // Only a real press prompts the check, and without a way to ask the system nothing counts as
    // stale.
    if (input.injected || !input.down || !m_modifier_is_down)
        return false;
    std::vector<Key> dropped;
    std::erase_if(m_held, [&](const Key& k) {
        // The key being pressed is kept whatever the system says, and so are keys that are not
        // sided modifiers.
        if (k == input.key || !is_sided_modifier(k) || m_modifier_is_down(*k.modifier()))
            return false;
        dropped.push_back(k);
        return true;
    });
    if (dropped.empty())
        return false;
    TOBRIN_LOG_INFO(kMachineLog, "tobrin-hotkeys: dropped stale keys {}", debug_form(std::span<const Key>(dropped)));
    // Both states end on a trigger release, which will not come for a dropped key. If LeftCtrl was
    // the trigger and its release got lost, the next press of A would otherwise find the machine
    // still waiting.
    if ((m_state == MachineState::Shortcut || m_state == MachineState::WaitRelease) && !trigger_held())
        m_state = MachineState::Idle;
    return true;
}

std::vector<HotkeyEvent> ShortcutMachine::on_timer(SteadyTime now)
{
    // Waking too early or after the state has moved on is harmless: nothing is emitted.
    if (m_paused || !hold_elapsed(now))
        return {};
    m_state = MachineState::Holding;
    return { HotkeyEvent::Start };
}

std::vector<HotkeyEvent> ShortcutMachine::on_key(const KeyInput& input, SteadyTime now)
{
    // The order matters: the pause state must be current before the key is judged, and stale
    // modifiers must be gone before a combination is compared with the held keys.
    update_pause();
    drop_stale_keys(input);
    if (input.injected)
        return {};

    const Key& key = input.key;
    // Looked up before the list changes, since afterwards a first press would look like a repeat.
    bool repeat = keys_contain(m_held, key);
    if (input.down) {
        if (!repeat)
            m_held.push_back(key);
    } else {
        std::erase(m_held, key);
    }
    if (m_paused)
        return {};

    std::vector<HotkeyEvent> events;
    // The timer may be late. With a 600 ms hold, a release handled at 650 yields Start here and
    // Stop below, in one call.
    if (hold_elapsed(now)) {
        events.push_back(HotkeyEvent::Start);
        m_state = MachineState::Holding;
    }
    // Auto-repeat must end here, or a trigger kept down would stop a Locked or Toggled session by
    // itself.
    if (input.down && repeat)
        return events;

    // For a combination only its main key is the trigger: with Ctrl+Space, letting go of Ctrl
    // first does not stop a hold, letting go of Space does.
    bool trigger = is_trigger_key(m_config, key);
    bool satisfied = false;
    if (input.down && trigger) {
        if (const auto* combo = std::get_if<ValidCombo>(&m_config.trigger))
            satisfied = combo_matches(*combo, m_held);
        else
            satisfied = true;
    }
    bool cancel = input.down && key == m_config.cancel;
    bool lock = input.down && !trigger && !m_config.no_lock
                && (key == Key::mod(Modifier::LeftShift) || key == Key::mod(Modifier::RightShift));
    // Needs the key already erased from the held list, so that only the last trigger key to go up
    // counts.
    bool released = !input.down && trigger && !trigger_held();
    bool other = input.down && !trigger && !cancel && !lock;

    auto emit = [&](HotkeyEvent e, MachineState next) {
        events.push_back(e);
        m_state = next;
    };
    switch (m_state) {
    case MachineState::Idle:
        if (satisfied) {
            if (std::holds_alternative<Modifier>(m_config.trigger)) {
                m_state = MachineState::PendingHold;
                m_since = now;
            } else {
                emit(HotkeyEvent::Start, m_config.toggle ? MachineState::Toggled : MachineState::Holding);
            }
        }
        break;
    case MachineState::PendingHold:
        // Another key within the hold means an ordinary shortcut: Ctrl at 0 and C at 200 ms emit
        // nothing, and Ctrl must be released before it can start a hold.
        if (cancel || lock || other) {
            m_state = MachineState::Shortcut;
        } else if (released) {
            // In toggle mode a tap starts the session on release; with a 600 ms hold, 600 still
            // counts as a tap and 601 does not.
            if (m_config.toggle && now - m_since <= m_config.hold)
                emit(HotkeyEvent::Start, MachineState::Toggled);
            else
                m_state = MachineState::Idle;
        }
        break;
    case MachineState::Shortcut:
    case MachineState::WaitRelease:
        if (released)
            m_state = MachineState::Idle;
        break;
    case MachineState::Holding:
        if (cancel)
            emit(HotkeyEvent::Cancel, by_held());
        else if (lock)
            emit(HotkeyEvent::Lock, MachineState::Locked);
        else if (released)
            emit(HotkeyEvent::Stop, MachineState::Idle);
        break;
    case MachineState::Locked:
        // by_held is needed because Shift can stop the session with no trigger down, while a
        // trigger press leads to WaitRelease.
        if (satisfied || lock)
            emit(HotkeyEvent::Stop, by_held());
        else if (cancel)
            emit(HotkeyEvent::Cancel, by_held());
        break;
    case MachineState::Toggled:
        if (satisfied)
            emit(HotkeyEvent::Stop, MachineState::WaitRelease);
        else if (cancel)
            emit(HotkeyEvent::Cancel, by_held());
        break;
    }

    // Logs trigger presses that had no effect, such as Space without its Ctrl. PendingHold is not
    // listed because there the press did begin a hold.
    if (input.down && trigger && events.empty()
        && (m_state == MachineState::Idle || m_state == MachineState::Shortcut
            || m_state == MachineState::WaitRelease)) {
        TOBRIN_LOG_INFO(kMachineLog, "tobrin-hotkeys: trigger {} ignored ({}), keys held {}", debug_form(key),
                        machine_state_word(m_state), debug_form(std::span<const Key>(m_held)));
    }
    return events;
}

std::vector<HotkeyEvent> ShortcutMachine::on_config(const HotkeyConfig& config)
{
    auto valid = validate_hotkey_config(config, false);
    if (!valid) {
        TOBRIN_LOG_WARN(kMachineLog, "tobrin-hotkeys: ignoring invalid config: {}", valid.error().message());
        return {};
    }
    // Compared before the move overwrites the old configuration. An equal shortcut still takes the
    // new values but leaves a running session alone.
    bool same = same_shortcut(m_config, *valid);
    m_config = std::move(*valid);
    if (same)
        return {};
    std::vector<HotkeyEvent> events;
    if (m_state == MachineState::Holding || m_state == MachineState::Locked || m_state == MachineState::Toggled)
        events.push_back(HotkeyEvent::Cancel);
    // A key already down that is a trigger under the new configuration must first be released.
    m_state = by_held();
    return events;
}

} // namespace tobrin::hotkeys
