#pragma once

// How the X11 keyboard hook names keys: X keycodes and keysyms to the Windows
// virtual-key codes the shortcuts are stored in. No X header here: keysyms are
// plain numbers, so the rules can be checked without a display.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tobrin::platform {

// A key that no virtual-key code names gets this plus its keycode: above every
// one-byte Windows code, and different for each key, so two such keys stay apart.
inline constexpr std::uint32_t kUnnamedKeyBase = 0x100;

// One keycode of the keyboard map as XKB describes it.
struct KeymapKey {
    std::uint32_t keycode { 0 };
    std::string name;                               // XKB key name ("AD01"); empty when unknown
    std::vector<std::vector<std::uint32_t>> groups; // keysyms by group, then by shift level
};

// The virtual-key code a keysym names by itself (a Latin letter or digit, F1-F24,
// a modifier, an editing key, US punctuation, a keypad key), if any.
std::optional<std::uint32_t> virtual_key_for_symbol(std::uint32_t keysym);

using VirtualKeyTable = std::array<std::uint32_t, 256>;

// The virtual-key code of every keycode (0-255) of a keyboard map. Shortcuts name
// letters in Latin whatever the layout, so letters and digits are read through the
// map's Latin group when it has one; a map with none (Russian or Greek alone) is read
// by where the key sits on the US layout. Keycodes the map does not name get
// kUnnamedKeyBase plus the keycode.
VirtualKeyTable virtual_keys_for_keymap(const std::vector<KeymapKey>&);

// The key to press for a virtual-key code: the lowest keycode the table names so (the
// main Enter before the keypad's). The sideless modifier codes (0x10 Shift, 0x11
// Ctrl, 0x12 Alt) press the left key. Nothing when no key of the map is named so.
std::optional<std::uint32_t> keycode_for_virtual_key(const VirtualKeyTable&, std::uint32_t virtual_key);

// The keysym that types `character` from a borrowed keycode: printable Latin-1 has
// keysyms of its own, which every client understands; everything else is a Unicode
// keysym (0x01000000 plus the code point).
std::uint32_t keysym_for_character(char32_t character);

} // namespace tobrin::platform
