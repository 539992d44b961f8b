#include "app/settings/ui_trigger.h"

#include "tobrin-hotkeys/keys.h"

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
    return std::string(stored);
}

UiTrigger ui_trigger_from_trigger(const store::Trigger& trigger)
{
    if (const auto* single = std::get_if<store::Trigger::Modifier>(&trigger.keys))
        return { UiTrigger::Modifier { ui_modifier_name(single->key) } };
    const auto& combo = std::get<store::Trigger::Combo>(trigger.keys);
    UiTrigger::Combo converted;
    for (const auto& name : combo.mods)
        converted.mods.push_back(ui_modifier_name(name));
    converted.key = combo.key;
    return { std::move(converted) };
}

std::string key_name_from_ui(std::string_view name, KeepSide keep_side)
{
    // Stored by its one name, however the page spelt it.
    auto canonical = hotkeys::canonical_modifier_name(name);
    if (canonical)
        name = *canonical;
    if (name == "LeftMeta")
        name = "LeftCmd";
    else if (name == "RightMeta")
        name = "RightCmd";
    if (keep_side == KeepSide::Yes || name == "Fn")
        return std::string(name);
    while (name.starts_with("Left"))
        name.remove_prefix(4);
    while (name.starts_with("Right"))
        name.remove_prefix(5);
    return std::string(name);
}

store::Trigger trigger_from_ui(const UiTrigger& trigger)
{
    if (const auto* single = std::get_if<UiTrigger::Modifier>(&trigger.keys))
        return store::Trigger::modifier(key_name_from_ui(single->key, KeepSide::Yes));
    const auto& combo = std::get<UiTrigger::Combo>(trigger.keys);
    std::vector<std::string> mods;
    mods.reserve(combo.mods.size());
    for (const auto& name : combo.mods)
        mods.push_back(key_name_from_ui(name, KeepSide::No));
    // The page's capture reports the space bar by its character. A key the shortcuts
    // read is stored by its one name ("F5" for "F05" or "f5"), so that no spelling of it
    // passes for another shortcut; one they do not read is refused later, as written.
    if (combo.key == " ")
        return store::Trigger::combo(std::move(mods), "Space");
    return store::Trigger::combo(std::move(mods), hotkeys::canonical_key_name(combo.key).value_or(combo.key));
}

bool ui_triggers_equal(const UiTrigger& a, const UiTrigger& b)
{
    return a == b;
}

bool ui_triggers_equal(const store::Trigger& a, const store::Trigger& b)
{
    return a == b;
}

} // namespace tobrin::app
