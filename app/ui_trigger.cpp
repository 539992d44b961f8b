/*
 * Turns a stored shortcut into the page's form, keeping its shape, a lone modifier or a combo, and
 * renaming modifiers through one shared mapping.
 */
#include "app/ui_trigger.h"

namespace tobrin::app {

std::string ui_modifier_name(std::string_view stored)
{
    if (stored == "Ctrl")
        return "LeftCtrl";
    if (stored == "Alt")
        return "LeftAlt";
    if (stored == "Shift")
        return "LeftShift";
    if (stored == "Cmd" || stored == "LeftCmd")
        return "LeftMeta";
    if (stored == "RightCmd")
        return "RightMeta";
    // Names already sided, such as "RightCtrl", end here, as do unknown or empty ones.
    return std::string(stored);
}

UiTrigger ui_trigger_from_trigger(const store::Trigger& trigger)
{
    if (const auto* single = std::get_if<store::Trigger::Modifier>(&trigger.keys))
        return { UiTrigger::Modifier { ui_modifier_name(single->key) } };
    const auto& combo = std::get<store::Trigger::Combo>(trigger.keys);
    UiTrigger::Combo converted;
    // Order and duplicates survive: Ctrl, Cmd gives LeftCtrl, LeftMeta.
    for (const auto& name : combo.mods)
        converted.mods.push_back(ui_modifier_name(name));
    // Not a modifier, so copied without renaming.
    converted.key = combo.key;
    return { std::move(converted) };
}

} // namespace tobrin::app
