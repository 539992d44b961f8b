#pragma once

#include "app/settings/ui_settings.h"
#include "tobrin-hotkeys/keys.h"
#include "tobrin-store/settings.h"

#include <expected>
#include <span>
#include <string>
#include <vector>

namespace tobrin::app {

// The family names of `mods` ("LeftCtrl" and "RightCtrl" are both "Ctrl"), in
// ascending byte order, repeats kept.
std::vector<std::string> sorted_modifier_names(std::span<const hotkeys::Modifier> mods);

// Whether every shortcut of a candidate record can be registered at once: the main
// shortcut ("shortcut"), each profile with one ("profile 2" for the first place, the
// number following the place even where an earlier profile has none) and paste-last
// ("paste last"). Every entry is validated before any two are compared, so an invalid
// shortcut is reported before a clash. Fails with "unknown modifier `X`",
// "<entry>: <hotkey error>" or "<entry> and <entry> use the same keys".
std::expected<void, UiSettingsError> check_shortcut_conflicts(const store::Settings&);

} // namespace tobrin::app
