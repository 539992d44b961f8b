/*
 * Turns a shortcut as the settings write it into a checked ValidHotkeyConfig, and compares such
 * shortcuts with the keys that arrive. validate_hotkey_config stops at the first rule a shortcut
 * breaks and puts the reason in the error. The comparisons rely on what it established: one
 * modifier per family, in sorted order. is_trigger_key looks at the trigger key and combo_matches
 * at the modifiers, so a combination needs both checks.
 */
#include "tobrin-hotkeys/config.h"

#include <fmt/format.h>

#include <algorithm>

namespace tobrin::hotkeys {

namespace {

bool is_platform_reserved(Modifier m)
{
    return m == Modifier::Cmd || m == Modifier::LeftCmd || m == Modifier::RightCmd || m == Modifier::Fn;
}

HotkeyError invalid(std::string text)
{
    return HotkeyError(HotkeyError::Kind::InvalidConfig, std::move(text));
}

std::string reserved_message(Modifier m)
{
    return fmt::format("{} cannot be used in a shortcut on this platform", modifier_name(m));
}

} // namespace

void sort_modifiers(std::vector<Modifier>& mods)
{
    std::stable_sort(mods.begin(), mods.end(),
                     [](Modifier a, Modifier b) { return modifier_family(a) < modifier_family(b); });
}

std::expected<ValidHotkeyConfig, HotkeyError> validate_hotkey_config(const HotkeyConfig& config, bool allow_cmd)
{
    ValidHotkeyConfig valid;
    if (const auto* single = std::get_if<Modifier>(&config.trigger)) {
        if (!allow_cmd && is_platform_reserved(*single))
            return std::unexpected(invalid(reserved_message(*single)));
        valid.trigger = *single;
    } else {
        const auto& combo = std::get<ComboTrigger>(config.trigger);
        auto key = parse_key_name(combo.key);
        if (!key)
            return std::unexpected(invalid(fmt::format("unknown key `{}`", combo.key)));
        // F5 alone passes, while K or Space alone is refused.
        if (combo.mods.empty() && key->kind() != Key::Kind::F)
            return std::unexpected(invalid(fmt::format("`{}` needs a modifier (only F1-F24 work alone)", combo.key)));
        std::vector<Modifier> kept;
        for (Modifier m : combo.mods) {
            if (!allow_cmd && is_platform_reserved(m))
                return std::unexpected(invalid(reserved_message(m)));
            // Compares families, not single modifiers, so LeftCtrl with RightCtrl is refused just
            // like Ctrl twice. combo_matches looks up one modifier per family and would overlook a
            // second.
            bool family_taken = std::any_of(kept.begin(), kept.end(),
                                            [&](Modifier k) { return modifier_family(k) == modifier_family(m); });
            if (family_taken)
                return std::unexpected(invalid(fmt::format("{} appears twice in the shortcut", modifier_name(m))));
            kept.push_back(m);
        }
        // Gives Shift+Ctrl and Ctrl+Shift the same list, since same_shortcut compares the lists
        // element by element.
        sort_modifiers(kept);
        valid.trigger = ValidCombo { std::move(kept), *key };
    }

    auto cancel = parse_key_name(config.cancel_key);
    if (!cancel)
        return std::unexpected(invalid(fmt::format("unknown cancel key `{}`", config.cancel_key)));
    valid.cancel = *cancel;
    // A single-modifier trigger needs no such check, because parse_key_name does not return
    // modifier keys.
    if (const auto* combo = std::get_if<ValidCombo>(&valid.trigger); combo && combo->key == *cancel)
        return std::unexpected(invalid("the trigger key cannot be the cancel key"));

    // An out-of-range delay is corrected rather than refused: 0 becomes 200 ms and 5000 becomes
    // 3000 ms.
    valid.hold = std::chrono::milliseconds(std::clamp(config.hold_delay_ms, kMinHoldMs, kMaxHoldMs));
    valid.toggle = config.toggle;
    valid.no_lock = config.no_lock;
    return valid;
}

bool is_capturable_trigger(bool allow_cmd, const HotkeyTrigger& trigger)
{
    // Escape and 600 pass validation themselves, so the verdict depends on the trigger; a
    // combination on Escape is refused.
    HotkeyConfig config { "Escape", trigger, 600, false, false };
    return validate_hotkey_config(config, allow_cmd).has_value();
}

bool is_trigger_key(const ValidHotkeyConfig& config, const Key& key)
{
    if (const auto* single = std::get_if<Modifier>(&config.trigger)) {
        auto pressed = key.modifier();
        return pressed && modifier_accepts(*single, *pressed);
    }
    return std::get<ValidCombo>(config.trigger).key == key;
}

bool combo_matches(const ValidCombo& combo, std::span<const Key> held)
{
    // Each family is judged on its own. With LeftCtrl wanted, RightCtrl alone fails, but both
    // sides held pass, since one accepted key is enough.
    for (auto family : { ModifierFamily::Ctrl, ModifierFamily::Alt, ModifierFamily::Shift, ModifierFamily::Cmd }) {
        auto wanted = std::find_if(combo.mods.begin(), combo.mods.end(),
                                   [&](Modifier m) { return modifier_family(m) == family; });
        bool satisfied = wanted == combo.mods.end();
        for (const Key& key : held) {
            auto pressed = key.modifier();
            if (!pressed || modifier_family(*pressed) != family)
                continue;
            if (wanted == combo.mods.end())
                return false; // a family the combination does not name is down
            if (modifier_accepts(*wanted, *pressed))
                satisfied = true;
        }
        if (!satisfied)
            return false;
    }
    // Fn stands outside the loop: it must be held when named, and is ignored when held without
    // being named.
    if (std::find(combo.mods.begin(), combo.mods.end(), Modifier::Fn) != combo.mods.end())
        return keys_contain(held, Key::mod(Modifier::Fn));
    return true;
}

bool same_shortcut(const ValidHotkeyConfig& a, const ValidHotkeyConfig& b)
{
    return a.trigger == b.trigger && a.toggle == b.toggle && a.no_lock == b.no_lock && a.cancel == b.cancel;
}

} // namespace tobrin::hotkeys
