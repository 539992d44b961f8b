#pragma once

#include "app/settings/ui_settings.h"
#include "tobrin-base/page_json.h"
#include "tobrin-store/settings.h"

#include <nlohmann/json.hpp>

#include <expected>

namespace tobrin::app {

// The page's JSON is read as every page call is: the bridge refuses what breaks the
// policy before the patch gets here.
using base::kPageJsonPolicy;

// The new settings after the page's partial change, or the one reason it is refused.
// Pure: the caller takes `current` from SettingsState::begin_change and saves under
// that lock, so two changes cannot overwrite each other.
//
// The patch is laid over the page's view of `current` (a key outside the view is
// refused), the merged object is read back whole, and the stored record is rebuilt
// key by key in a fixed order; the first refusal wins and nothing of the patch is kept.
// Only a key whose value the patch changes is validated: a stored value the page
// cannot produce (a hand-edited volume of 1.5, a language "EN", a page language
// "pt_BR") is kept as it is until the user changes that key, instead of blocking every
// other change with an error about a key the user did not touch.
std::expected<store::Settings, UiSettingsError> apply_settings_patch(const store::Settings& current,
                                                                     const nlohmann::json& patch);

} // namespace tobrin::app
