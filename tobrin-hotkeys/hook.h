#pragma once

#include "tobrin-hotkeys/listener.h"

#include <expected>
#include <functional>
#include <memory>

namespace tobrin::hotkeys {

// The key each virtual-key code stands for; codes without a variant become Other.
Key key_for_virtual_key(std::uint32_t virtual_key);

// Adds a subscriber to the keyboard hook, starting the hook thread first when none
// runs. Waits for the hook's installation; on failure the sender is not registered
// and the next registration tries a new hook thread.
std::expected<void, HotkeyError> register_key_sender(std::shared_ptr<ListenerChannel>);

// Called on the hook thread when it ends after its hook was installed (its key
// delivery failed): keys stop arriving until a new registration starts a new hook.
void set_hook_end_handler(std::function<void()>);

// A fresh channel already subscribed to every key.
std::expected<std::shared_ptr<ListenerChannel>, HotkeyError> subscribe_keys();

// Asks the system whether a sided modifier key is down at this moment.
bool modifier_is_physically_down(Modifier);

struct HookStats {
    bool installed { false };
    std::uint64_t keys_seen { 0 };
};
HookStats hook_stats();

} // namespace tobrin::hotkeys
