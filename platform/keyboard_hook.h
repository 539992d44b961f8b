#pragma once

#include "platform/platform_error.h"

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

namespace tobrin::platform {

// One key event as the global hook sees it, named by the Windows virtual-key code
// the stored shortcuts are written in (0xA0 left Shift, 0x41 'A', ...), so the
// shortcut logic is the same on every system. Letters are named in Latin whatever
// the layout. A key no such code names carries a code above 0xFF that is its own
// (on X11 0x100 plus its keycode), so two such keys can still be told apart.
struct RawKeyEvent {
    std::uint32_t virtual_key { 0 };
    bool down { false };
    bool injected { false }; // synthesized by this process, not typed
};

// Watches every key on the desktop without taking any away from the focused
// application. `run` blocks on the calling thread for as long as the display lives.
class KeyboardHook {
public:
    virtual ~KeyboardHook() = default;
    virtual void run(const std::function<void(const RawKeyEvent&)>& on_key) = 0;
};

// Fails with a readable reason when there is no display or it cannot report keys.
std::expected<std::unique_ptr<KeyboardHook>, PlatformError> install_keyboard_hook();

// Our own synthesized keys are recognised by this record: the code that types or
// pastes notes each key before sending it; the hook takes the note back when the key
// arrives. Notes expire after a short while, so a lost event cannot mark a later
// real key press as ours.
void note_synthesized_key(std::uint32_t keycode, bool down);
bool take_synthesized_key(std::uint32_t keycode, bool down);

// Whether a sided modifier (named by its virtual-key code) is physically down now.
bool is_virtual_key_down(std::uint32_t virtual_key);

} // namespace tobrin::platform
