#pragma once

#include "tobrin-hotkeys/keys.h"

#include <chrono>
#include <cstdint>
#include <expected>

namespace tobrin::hotkeys {

inline constexpr std::uint64_t kMinHoldMs = 200;
inline constexpr std::uint64_t kMaxHoldMs = 3000;

// A shortcut as the settings write it, names still unparsed.
struct HotkeyConfig {
    std::string cancel_key;
    HotkeyTrigger trigger;
    std::uint64_t hold_delay_ms { 0 };
    bool toggle { false };
    bool no_lock { false };
};

struct ValidCombo {
    std::vector<Modifier> mods; // at most one per family, sorted by family
    Key key;
    bool operator==(const ValidCombo&) const = default;
};

struct ValidHotkeyConfig {
    std::variant<Modifier, ValidCombo> trigger;
    std::chrono::milliseconds hold { kMinHoldMs };
    Key cancel = Key::named(Key::Kind::Escape);
    bool toggle { false };
    bool no_lock { false };
};

// `allow_cmd` lets the logo key and Fn into shortcuts; every caller but the shortcut
// capture passes false.
std::expected<ValidHotkeyConfig, HotkeyError> validate_hotkey_config(const HotkeyConfig&, bool allow_cmd);

bool is_capturable_trigger(bool allow_cmd, const HotkeyTrigger&);

// Stable: the given order stays within a family.
void sort_modifiers(std::vector<Modifier>&);

bool is_trigger_key(const ValidHotkeyConfig&, const Key&);

// Exactly the combination's modifiers are down: each family it names is held on an
// accepted side, no other family is held at all.
bool combo_matches(const ValidCombo&, std::span<const Key> held);

// Same shortcut for the running state: trigger, cancel key and flags; the hold delay
// does not count.
bool same_shortcut(const ValidHotkeyConfig&, const ValidHotkeyConfig&);

} // namespace tobrin::hotkeys
