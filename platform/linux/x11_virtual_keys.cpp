/*
 * Names keys by virtual-key code from their keysyms and positions, and searches the finished table
 * the other way. Building a table first picks one Latin group for the whole map, then resolves
 * each key through that group, or by US position and then symbols when there is none. Single
 * keysyms go through virtual_key_for_symbol, which the key rules also use for whatever is not a
 * letter or digit. Nothing here keeps state or calls the X server: the X headers only supply
 * constants.
 */
#include "platform/linux/x11_virtual_keys.h"

#include <X11/XF86keysym.h>
#include <X11/keysym.h>

#include <algorithm>
#include <string_view>

namespace tobrin::platform {

namespace {

// Several keysyms may share a code: KP_Home and KP_7 both give 0x67, so a keypad key gets the same
// code whichever of the two stands on its first level.
struct SymbolToVirtualKey {
    std::uint32_t symbol;
    std::uint32_t virtual_key;
};

// Keysyms other than letters, digits and F-keys, to the virtual-key codes shortcuts
// are stored in.
constexpr SymbolToVirtualKey kSymbolTable[] = {
    { XK_BackSpace, 0x08 },
    { XK_Tab, 0x09 },
    { XK_ISO_Left_Tab, 0x09 },
    { XK_Return, 0x0D },
    { XK_KP_Enter, 0x0D },
    { XK_Shift_L, 0xA0 },
    { XK_Shift_R, 0xA1 },
    { XK_Control_L, 0xA2 },
    { XK_Control_R, 0xA3 },
    { XK_Alt_L, 0xA4 },
    { XK_Meta_L, 0xA4 },
    { XK_Alt_R, 0xA5 },
    { XK_Meta_R, 0xA5 },
    { XK_ISO_Level3_Shift, 0xA5 },
    { XK_Super_L, 0x5B },
    { XK_Super_R, 0x5C },
    { XK_Menu, 0x5D },
    { XK_Pause, 0x13 },
    { XK_Caps_Lock, 0x14 },
    { XK_Escape, 0x1B },
    { XK_space, 0x20 },
    { XK_Prior, 0x21 },
    { XK_Next, 0x22 },
    { XK_End, 0x23 },
    { XK_Home, 0x24 },
    { XK_Left, 0x25 },
    { XK_Up, 0x26 },
    { XK_Right, 0x27 },
    { XK_Down, 0x28 },
    { XK_Print, 0x2C },
    { XK_Insert, 0x2D },
    { XK_Delete, 0x2E },
    { XK_KP_0, 0x60 },
    { XK_KP_1, 0x61 },
    { XK_KP_2, 0x62 },
    { XK_KP_3, 0x63 },
    { XK_KP_4, 0x64 },
    { XK_KP_5, 0x65 },
    { XK_KP_6, 0x66 },
    { XK_KP_7, 0x67 },
    { XK_KP_8, 0x68 },
    { XK_KP_9, 0x69 },
    { XK_KP_Insert, 0x60 },
    { XK_KP_End, 0x61 },
    { XK_KP_Down, 0x62 },
    { XK_KP_Next, 0x63 },
    { XK_KP_Left, 0x64 },
    { XK_KP_Begin, 0x65 },
    { XK_KP_Right, 0x66 },
    { XK_KP_Home, 0x67 },
    { XK_KP_Up, 0x68 },
    { XK_KP_Prior, 0x69 },
    { XK_KP_Multiply, 0x6A },
    { XK_KP_Add, 0x6B },
    { XK_KP_Subtract, 0x6D },
    { XK_KP_Decimal, 0x6E },
    { XK_KP_Delete, 0x6E },
    { XK_KP_Divide, 0x6F },
    { XK_Num_Lock, 0x90 },
    { XK_Scroll_Lock, 0x91 },
    { XK_semicolon, 0xBA },
    { XK_equal, 0xBB },
    { XK_comma, 0xBC },
    { XK_minus, 0xBD },
    { XK_period, 0xBE },
    { XK_slash, 0xBF },
    { XK_grave, 0xC0 },
    { XK_bracketleft, 0xDB },
    { XK_backslash, 0xDC },
    { XK_bracketright, 0xDD },
    { XK_apostrophe, 0xDE },
    { XF86XK_AudioMute, 0xAD },
    { XF86XK_AudioLowerVolume, 0xAE },
    { XF86XK_AudioRaiseVolume, 0xAF },
    { XF86XK_AudioNext, 0xB0 },
    { XF86XK_AudioPrev, 0xB1 },
    { XF86XK_AudioStop, 0xB2 },
    { XF86XK_AudioPlay, 0xB3 },
};

// Names are compared whole and case-sensitively. Two positions may share a code, as BKSL and AC12
// do.
struct PositionToVirtualKey {
    std::string_view name;
    std::uint32_t virtual_key;
};

// The main block of a US keyboard by XKB key name: what each key is called on the
// keyboards the virtual-key codes were made for.
constexpr PositionToVirtualKey kUsPositions[] = {
    { "TLDE", 0xC0 }, { "AE01", '1' },  { "AE02", '2' },  { "AE03", '3' },  { "AE04", '4' },  { "AE05", '5' },
    { "AE06", '6' },  { "AE07", '7' },  { "AE08", '8' },  { "AE09", '9' },  { "AE10", '0' },  { "AE11", 0xBD },
    { "AE12", 0xBB }, { "AD01", 'Q' },  { "AD02", 'W' },  { "AD03", 'E' },  { "AD04", 'R' },  { "AD05", 'T' },
    { "AD06", 'Y' },  { "AD07", 'U' },  { "AD08", 'I' },  { "AD09", 'O' },  { "AD10", 'P' },  { "AD11", 0xDB },
    { "AD12", 0xDD }, { "BKSL", 0xDC }, { "AC12", 0xDC }, { "AC01", 'A' },  { "AC02", 'S' },  { "AC03", 'D' },
    { "AC04", 'F' },  { "AC05", 'G' },  { "AC06", 'H' },  { "AC07", 'J' },  { "AC08", 'K' },  { "AC09", 'L' },
    { "AC10", 0xBA }, { "AC11", 0xDE }, { "AB01", 'Z' },  { "AB02", 'X' },  { "AB03", 'C' },  { "AB04", 'V' },
    { "AB05", 'B' },  { "AB06", 'N' },  { "AB07", 'M' },  { "AB08", 0xBC }, { "AB09", 0xBE }, { "AB10", 0xBF },
};

// An empty or unlisted name gives nothing, which sends keys outside the main block on to their
// symbols in resolve.
std::optional<std::uint32_t> us_position(std::string_view name)
{
    for (const auto& entry : kUsPositions)
        if (entry.name == name)
            return entry.virtual_key;
    return std::nullopt;
}

// Judged by the US code, not by the name's row: AD01 ('Q') counts, AC10 (0xBA) in the same block
// does not.
bool is_letter_position(std::string_view name)
{
    auto code = us_position(name);
    return code && *code >= 'A' && *code <= 'Z';
}

std::optional<std::uint32_t> latin_letter_or_digit(std::uint32_t symbol)
{
    // Both cases fold to the upper-case code: XK_q is 0x71, and 0x71 - 0x61 + 0x41 gives 0x51,
    // 'Q'.
    if (symbol >= XK_a && symbol <= XK_z)
        return symbol - XK_a + 'A';
    if (symbol >= XK_A && symbol <= XK_Z)
        return symbol - XK_A + 'A';
    if (symbol >= XK_0 && symbol <= XK_9)
        return symbol - XK_0 + '0';
    return std::nullopt;
}

// The first two levels are what the key types unshifted and with Shift; the levels
// behind AltGr hold extras that do not name the key.
std::optional<std::uint32_t> latin_in_group(const std::vector<std::uint32_t>& levels)
{
    // The second level matters on a French layout, where the key typing & unshifted and 1 with
    // Shift is named '1'.
    for (std::size_t level = 0; level < levels.size() && level < 2; ++level)
        if (auto code = latin_letter_or_digit(levels[level]))
            return code;
    return std::nullopt;
}

// Reads the unshifted level only, so a key is not named after its shifted symbol: one typing #
// and, with Shift, an apostrophe gets nothing here, not 0xDE.
std::optional<std::uint32_t> base_symbol_key(const std::vector<std::uint32_t>& levels)
{
    if (levels.empty())
        return std::nullopt;
    return virtual_key_for_symbol(levels[0]);
}

// The first group whose letter keys mostly type Latin letters ("us" in "ru,us");
// nothing when no group does or the map names no keys.
std::optional<std::size_t> latin_group(const std::vector<KeymapKey>& keys)
{
    std::size_t group_count = 0;
    // Keys differ in how many groups they have, so the widest key sets how many are tried.
    for (const auto& key : keys)
        group_count = std::max(group_count, key.groups.size());
    for (std::size_t group = 0; group < group_count; ++group) {
        std::size_t letter_keys = 0;
        std::size_t latin = 0;
        for (const auto& key : keys) {
            // Without key names no key passes this test, letter_keys stays 0 and no group is
            // chosen.
            if (key.groups.empty() || !is_letter_position(key.name))
                continue;
            ++letter_keys;
            // A key with fewer groups counts with its first one, the same fallback resolve uses;
            // the two must agree.
            const auto& levels = key.groups.size() > group ? key.groups[group] : key.groups.front();
            auto code = latin_in_group(levels);
            if (code && *code >= 'A' && *code <= 'Z')
                ++latin;
        }
        // A strict majority: 14 of 26 letter keys are enough, 13 are not. French still passes,
        // although its AB07 key types a comma instead of a letter.
        if (letter_keys > 0 && latin * 2 > letter_keys)
            return group;
    }
    return std::nullopt;
}

// Names one key, or gives nothing so that the caller's default stands. `latin` must come from
// latin_group over the same map, since it indexes the key's groups.
std::optional<std::uint32_t> resolve(const KeymapKey& key, std::optional<std::size_t> latin)
{
    if (key.groups.empty())
        return std::nullopt;
    if (latin) {
        // A key with fewer groups than the map types its first group in every group.
        const auto& levels = key.groups.size() > *latin ? key.groups[*latin] : key.groups.front();
        if (auto code = latin_in_group(levels))
            return code;
        // Punctuation, modifiers, editing and keypad keys are named here, after letters and digits
        // had their chance on both levels.
        if (auto code = base_symbol_key(levels))
            return code;
        // Last resort when the Latin group's symbol has no code: the unshifted symbol of the key's
        // first group may have one.
        return base_symbol_key(key.groups.front());
    }
    // Position goes before symbols here: AD01 typing a Cyrillic letter becomes 'Q'. Keys such as
    // Return have no entry and go on to the loops below.
    if (auto code = us_position(key.name))
        return code;
    // Only a map without key names gets here with a letter key; its groups are
    // read in order, letters and digits first.
    for (const auto& levels : key.groups)
        if (auto code = latin_in_group(levels))
            return code;
    // Runs only after every group was searched for letters and digits, so a key with a semicolon
    // in its first group and m in its second is 'M', not 0xBA.
    for (const auto& levels : key.groups)
        if (auto code = base_symbol_key(levels))
            return code;
    return std::nullopt;
}

} // namespace

std::optional<std::uint32_t> virtual_key_for_symbol(std::uint32_t symbol)
{
    if (auto code = latin_letter_or_digit(symbol))
        return code;
    // The F-key keysyms are consecutive, as are the codes: XK_F5 is four past XK_F1 and gives
    // 0x74.
    if (symbol >= XK_F1 && symbol <= XK_F24)
        return symbol - XK_F1 + 0x70;
    for (const auto& entry : kSymbolTable)
        if (entry.symbol == symbol)
            return entry.virtual_key;
    return std::nullopt;
}

VirtualKeyTable virtual_keys_for_keymap(const std::vector<KeymapKey>& keys)
{
    VirtualKeyTable table;
    // Filled before any key is resolved, so keycodes absent from the map or left unresolved still
    // have distinct values: keycode 200 gets 0x1C8.
    for (std::uint32_t keycode = 0; keycode < table.size(); ++keycode)
        table[keycode] = kUnnamedKeyBase + keycode;
    auto latin = latin_group(keys);
    for (const auto& key : keys) {
        // Guards the array index below; a keycode past 255 has no place in the table.
        if (key.keycode >= table.size())
            continue;
        if (auto code = resolve(key, latin))
            table[key.keycode] = *code;
    }
    return table;
}

std::optional<std::uint32_t> keycode_for_virtual_key(const VirtualKeyTable& table, std::uint32_t virtual_key)
{
    // The symbol table yields only sided modifier codes, so a search for 0x10 itself would find
    // nothing. An unnamed key's code needs no such step: 0x1C8 leads back to keycode 200.
    switch (virtual_key) {
    case 0x10: virtual_key = 0xA0; break;
    case 0x11: virtual_key = 0xA2; break;
    case 0x12: virtual_key = 0xA4; break;
    default: break;
    }
    // Keycodes below 8 do not exist in X.
    for (std::uint32_t keycode = 8; keycode < table.size(); ++keycode)
        if (table[keycode] == virtual_key)
            return keycode;
    return std::nullopt;
}

std::uint32_t keysym_for_character(char32_t character)
{
    // In these two ranges the keysym equals the code point, so é (U+00E9) gives 0xE9, while Ж
    // (U+0416) falls through to 0x01000416.
    if ((character >= 0x20 && character <= 0x7E) || (character >= 0xA0 && character <= 0xFF))
        return static_cast<std::uint32_t>(character);
    return 0x01000000u | static_cast<std::uint32_t>(character);
}

} // namespace tobrin::platform
