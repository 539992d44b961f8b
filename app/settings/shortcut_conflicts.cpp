/*
 * Finds out whether the shortcuts of one settings record can live side by side.
 * check_shortcut_conflicts gathers the triggers that are set, turns each into a hotkey
 * configuration, validates them, and then compares them in pairs with same_keys. The first problem
 * ends the check and becomes the refusal text, so the order of these stages decides what the user
 * reads.
 */
#include "app/settings/shortcut_conflicts.h"

#include "app/shortcuts/shortcut_listeners.h"
#include "tobrin-base/ascii_case.h"
#include "tobrin-hotkeys/config.h"

#include <fmt/format.h>

#include <algorithm>

namespace tobrin::app {

namespace {

struct Entry {
    std::string name;
    hotkeys::HotkeyConfig config;
};

std::string_view family_name(hotkeys::Modifier modifier)
{
    switch (hotkeys::modifier_family(modifier)) {
    case hotkeys::ModifierFamily::Ctrl: return "Ctrl";
    case hotkeys::ModifierFamily::Alt: return "Alt";
    case hotkeys::ModifierFamily::Shift: return "Shift";
    case hotkeys::ModifierFamily::Cmd: return "Cmd";
    case hotkeys::ModifierFamily::Fn: return "Fn";
    }
    return {};
}

// Whether pressing one shortcut would also fire the other.
bool same_keys(const hotkeys::HotkeyTrigger& a, const hotkeys::HotkeyTrigger& b)
{
    const auto* single_a = std::get_if<hotkeys::Modifier>(&a);
    const auto* single_b = std::get_if<hotkeys::Modifier>(&b);
    // A lone modifier and a combo count as different even when the combo holds that modifier:
    // `Ctrl` and Ctrl+Space may coexist.
    if ((single_a == nullptr) != (single_b == nullptr))
        return false;
    // `Ctrl` clashes with `RightCtrl`, while `LeftCtrl` and `RightCtrl` may be used together.
    if (single_a != nullptr) {
        // A side-less modifier answers to both sides of its family.
        return *single_a == *single_b
               || (hotkeys::modifier_family(*single_a) == hotkeys::modifier_family(*single_b)
                   && (hotkeys::is_sideless(*single_a) || hotkeys::is_sideless(*single_b)));
    }
    const auto& combo_a = std::get<hotkeys::ComboTrigger>(a);
    const auto& combo_b = std::get<hotkeys::ComboTrigger>(b);
    if (combo_a == combo_b)
        return true;
    // Sorting family names makes order and side irrelevant, and letter case in the key is ignored.
    // Repeats still count, so two Ctrl entries differ from one.
    return base::equals_ignoring_ascii_case(combo_a.key, combo_b.key)
           && sorted_modifier_names(combo_a.mods) == sorted_modifier_names(combo_b.mods);
}

UiSettingsError conflict_refused(std::string text)
{
    return UiSettingsError(UiSettingsErrorKind::Refused, std::move(text));
}

} // namespace

std::vector<std::string> sorted_modifier_names(std::span<const hotkeys::Modifier> mods)
{
    std::vector<std::string> names;
    names.reserve(mods.size());
    for (auto modifier : mods)
        names.emplace_back(family_name(modifier));
    std::ranges::sort(names);
    return names;
}

std::expected<void, UiSettingsError> check_shortcut_conflicts(const store::Settings& settings)
{
    // The pointers lead into `settings`, so this list must not outlive the call.
    std::vector<std::pair<std::string, const store::Trigger*>> triggers;
    triggers.emplace_back("shortcut", &settings.shortcut.trigger);
    for (std::size_t i = 0; i < settings.profiles.size(); ++i) {
        if (settings.profiles[i].trigger)
            triggers.emplace_back(fmt::format("profile {}", i + 2), &*settings.profiles[i].trigger);
    }
    if (settings.paste_last_shortcut)
        triggers.emplace_back("paste last", &*settings.paste_last_shortcut);

    std::vector<Entry> entries;
    for (auto& [name, trigger] : triggers) {
        // Each trigger is joined with the main shortcut's other fields, so a new cancel key can
        // make the paste-last shortcut invalid.
        auto config = hotkey_config_from_settings(settings.shortcut, *trigger);
        if (!config)
            return std::unexpected(conflict_refused(config.error().detail()));
        entries.push_back({ std::move(name), std::move(*config) });
    }
    for (const auto& entry : entries) {
        // The logo key and Fn belong to other platforms' shortcuts.
        if (auto valid = hotkeys::validate_hotkey_config(entry.config, false); !valid)
            return std::unexpected(conflict_refused(fmt::format("{}: {}", entry.name, valid.error().message())));
    }
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // Starting at i + 1 meets each pair once and names the earlier entry first, as in
        // "shortcut and profile 2".
        for (std::size_t j = i + 1; j < entries.size(); ++j) {
            if (same_keys(entries[i].config.trigger, entries[j].config.trigger))
                return std::unexpected(
                    conflict_refused(fmt::format("{} and {} use the same keys", entries[i].name, entries[j].name)));
        }
    }
    return {};
}

} // namespace tobrin::app
