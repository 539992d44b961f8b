#pragma once

// The keyboard map as the X server holds it now, read for the virtual-key rules of
// x11_virtual_keys.h: by the keyboard hook to name the keys it sees, and by the key
// output to find the keys it presses.

#include "platform/linux/x11_virtual_keys.h"

#include <X11/Xlib.h>

#include <vector>

namespace tobrin::platform {

// Keycode by keycode, with XKB's key names and groups; the core map when the server
// has no XKB.
std::vector<KeymapKey> read_keymap(Display*);

} // namespace tobrin::platform
