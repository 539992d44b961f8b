#pragma once

#include "tobrin-hotkeys/config.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <vector>

namespace tobrin::hotkeys {

// One shortcut's state machine. Diagram of the states (events in brackets):
//
//   Idle --trigger(single)--> PendingHold --hold elapsed [Start]--> Holding
//   Idle --trigger(combo) [Start]--> Holding | Toggled (toggle mode)
//   PendingHold --other/cancel/lock key--> Shortcut --trigger released--> Idle
//   PendingHold --released (toggle, within hold) [Start]--> Toggled
//   Holding --released [Stop]--> Idle;  --lock [Lock]--> Locked;  --cancel [Cancel]--> by held
//   Locked --trigger|lock [Stop]--> by held;  --cancel [Cancel]--> by held
//   Toggled --trigger [Stop]--> WaitRelease;  --cancel [Cancel]--> by held
//   WaitRelease --released--> Idle
// "by held" is WaitRelease while a trigger key is down, else Idle.
//
// Invariants: (1) `held` holds each key at most once, in press order; (2) injected
// keys never touch `held`, the state or the events; (3) while paused no event is
// produced and the state is Idle unless a configuration change set it otherwise.
enum class MachineState : std::uint8_t { Idle, PendingHold, Shortcut, Holding, Locked, Toggled, WaitRelease };

// The status number a paused listener shows instead of its state.
inline constexpr std::uint8_t kPausedStatus = 7;

using SteadyTime = std::chrono::steady_clock::time_point;

// Asks the system whether a sided modifier is physically down right now; used to drop
// keys whose release never reached us.
using ModifierIsDown = std::function<bool(Modifier)>;

class ShortcutMachine {
public:
    ShortcutMachine(ValidHotkeyConfig, const std::atomic<int>* capture_count, ModifierIsDown);

    std::vector<HotkeyEvent> on_key(const KeyInput&, SteadyTime now);
    std::vector<HotkeyEvent> on_timer(SteadyTime now);
    std::vector<HotkeyEvent> on_config(const HotkeyConfig&);
    void suspend();
    void resume();

    // When the hold of a single-modifier trigger completes, while one is running.
    std::optional<SteadyTime> deadline() const;

    MachineState state() const { return m_state; }
    std::uint8_t status_number() const { return m_paused ? kPausedStatus : static_cast<std::uint8_t>(m_state); }
    const std::vector<Key>& held() const { return m_held; }
    bool paused() const { return m_paused; }

private:
    void update_pause();
    bool drop_stale_keys(const KeyInput&);
    bool trigger_held() const;
    MachineState by_held() const;
    bool hold_elapsed(SteadyTime now) const;

    ValidHotkeyConfig m_config;
    const std::atomic<int>* m_capture_count;
    ModifierIsDown m_modifier_is_down;
    std::vector<Key> m_held;
    MachineState m_state { MachineState::Idle };
    SteadyTime m_since {};
    bool m_paused { false };
    bool m_suspended { false };
};

std::string_view machine_state_word(MachineState);

} // namespace tobrin::hotkeys
