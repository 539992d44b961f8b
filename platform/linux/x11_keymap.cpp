/*
 * Copies the server's keyboard map into one KeymapKey per keycode, in ascending order, for the
 * naming rules to work on without X. The XKB description is tried first and supplies key names,
 * groups and shift levels; when it cannot be had, the core map supplies at most two groups of two
 * levels and the names stay empty. Both paths copy the keysyms into vectors, so the result does
 * not depend on the Xlib memory released before returning.
 */
#include "platform/linux/x11_keymap.h"

#include <X11/XKBlib.h>

#include <cstring>

namespace tobrin::platform {

std::vector<KeymapKey> read_keymap(Display* display)
{
    std::vector<KeymapKey> keys;
    XkbDescPtr xkb = XkbGetMap(display, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd);
    if (xkb == nullptr) {
        // No XKB: the core map, whose columns are two levels of the first group,
        // then two of the second.
        int first = 0, last = 0, width = 0;
        XDisplayKeycodes(display, &first, &last);
        KeySym* symbols = XGetKeyboardMapping(display, static_cast<KeyCode>(first), last - first + 1, &width);
        if (symbols == nullptr)
            return keys;
        for (int keycode = first; keycode <= last; ++keycode) {
            // Rows lie end to end, `width` columns each, from keycode `first`: with first 8 and
            // width 7, keycode 10 starts at index 14.
            const KeySym* row = symbols + static_cast<std::ptrdiff_t>(keycode - first) * width;
            KeymapKey key { static_cast<std::uint32_t>(keycode), {}, {} };
            for (int column = 0; column < width && column < 4; column += 2) {
                std::vector<std::uint32_t> levels { static_cast<std::uint32_t>(row[column]) };
                if (column + 1 < width)
                    levels.push_back(static_cast<std::uint32_t>(row[column + 1]));
                key.groups.push_back(std::move(levels));
            }
            keys.push_back(std::move(key));
        }
        XFree(symbols);
        return keys;
    }
    // Names come by a request of their own; if it fails, the symbols are still read and the names
    // stay empty.
    bool named = XkbGetNames(display, XkbKeyNamesMask, xkb) == Success && xkb->names != nullptr
                 && xkb->names->keys != nullptr;
    for (int keycode = xkb->min_key_code; keycode <= xkb->max_key_code; ++keycode) {
        KeymapKey key { static_cast<std::uint32_t>(keycode), {}, {} };
        if (named) {
            const char* name = xkb->names->keys[keycode].name;
            // A four-character name fills its field and has no terminator, hence the bounded
            // length.
            key.name.assign(name, strnlen(name, XkbKeyNameLength));
        }
        for (int group = 0; group < XkbKeyNumGroups(xkb, keycode); ++group) {
            std::vector<std::uint32_t> levels;
            for (int level = 0; level < XkbKeyGroupWidth(xkb, keycode, group); ++level)
                levels.push_back(static_cast<std::uint32_t>(XkbKeySymEntry(xkb, keycode, level, group)));
            key.groups.push_back(std::move(levels));
        }
        keys.push_back(std::move(key));
    }
    XkbFreeKeyboard(xkb, 0, True);
    return keys;
}

} // namespace tobrin::platform
