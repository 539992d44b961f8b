#pragma once

#include "tobrin-store/settings.h"

#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tobrin::app {

// The page's form of a shortcut, tagged by "kind": {"kind":"modifier","key":..} or
// {"kind":"combo","mods":[..],"key":..}. The page shows sided modifiers and calls
// the logo key Meta.
struct UiTrigger {
    struct Modifier {
        std::string key;
        bool operator==(const Modifier&) const = default;
    };
    struct Combo {
        std::vector<std::string> mods;
        std::string key;
        bool operator==(const Combo&) const = default;
    };
    std::variant<Modifier, Combo> keys;
    bool operator==(const UiTrigger&) const = default;
};

// "Ctrl" -> "LeftCtrl", "Cmd"/"LeftCmd" -> "LeftMeta", ...; anything else unchanged.
std::string ui_modifier_name(std::string_view stored);

UiTrigger ui_trigger_from_trigger(const store::Trigger&);

// Back from the page. A single modifier keeps the side the user chose; the modifiers
// of a combination are stored side-less, so either side of each family works.
enum class KeepSide { No, Yes };
// "LeftMeta" -> "LeftCmd" (KeepSide::Yes) or "Cmd" (KeepSide::No); "RightAlt" ->
// "Alt" without the side; "Fn" stays; any spelling of a modifier the shortcuts read
// becomes its canonical name ("leftctrl" -> "LeftCtrl").
std::string key_name_from_ui(std::string_view name, KeepSide);
// Never fails: a name the hotkeys do not know passes through and is refused when the
// shortcuts are checked. A combination's key " " becomes "Space", and a key the
// hotkeys read its canonical name ("f5", "F05" -> "F5").
store::Trigger trigger_from_ui(const UiTrigger&);

// Identical variant, names and order, texts byte for byte.
bool ui_triggers_equal(const UiTrigger&, const UiTrigger&);
bool ui_triggers_equal(const store::Trigger&, const store::Trigger&);

} // namespace tobrin::app
