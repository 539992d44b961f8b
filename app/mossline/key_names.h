#pragma once

// The earlier product's names of the keys of its shortcut, in the names a Tobrin
// shortcut stores. Neither function validates the shortcut that results: the settings
// import does, before it keeps one.

#include <optional>
#include <string>
#include <string_view>

namespace tobrin::app {

// An ordinary key: trimmed and lower-cased, then "space", "tab", "enter"/"return", one
// character (upper-cased: "q" gives "Q"), or "f" with a number from 1 to 24 ("f05" gives
// "F05" as written). Empty, "none" and anything else give none.
std::optional<std::string> mossline_key_name(std::string_view name);

// A modifier, from a name already trimmed and lower-cased: "alt"/"alt_any" gives "Alt",
// "alt_left" "LeftAlt", "alt_right"/"right_alt" "RightAlt", and the same for ctrl.
std::optional<std::string> mossline_modifier_name(std::string_view lowered);

} // namespace tobrin::app
