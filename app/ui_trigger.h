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

} // namespace tobrin::app
