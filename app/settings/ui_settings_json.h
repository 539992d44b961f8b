#pragma once

// The JSON forms of the page's settings record: the compact text the page receives,
// the value tree a settings patch is laid over, and the readers that take a page
// record back. The readers check JSON shapes only (types, integer widths, required
// members, the trigger's tag); whether a word or a number is acceptable is the
// settings patch's decision.
//
// Reading a record given as an object: members are matched exactly and visited in
// ascending byte order of their names, so of two wrong members the first in that
// order is reported; unknown members are skipped; an optional member may be missing
// or null; a required one missing is reported after all members were read, the first
// in the record's own order. A record given as an array holds its values in the
// record's order, optional ones included. The error texts follow the usual forms of
// JSON readers ("missing field `kind`", "invalid type: null, expected a string",
// "invalid length 2, expected struct UiPrompt with 3 elements", ...), because the
// page shows them as they are.

#include "app/settings/ui_settings.h"

#include <nlohmann/json.hpp>

#include <expected>
#include <string>

namespace tobrin::app {

// Appends the record as one line of compact JSON, keys in the record's order, every
// key written (null for an absent value). A volume that is not finite is written null.
void write_ui_settings_json(const UiSettings&, std::string& out);
std::string ui_settings_json(const UiSettings&);
// {"kind":"modifier","key":..} or {"kind":"combo","mods":[..],"key":..}.
void write_ui_trigger_json(const UiTrigger&, std::string& out);

// The same content as a value tree: integers as unsigned numbers, the volume as a
// floating-point number holding the 32-bit value (null when not finite).
nlohmann::json ui_settings_to_value(const UiSettings&);
nlohmann::json ui_trigger_to_value(const UiTrigger&);

// The whole record from one object. Members of other names are ignored.
std::expected<UiSettings, UiSettingsError> decode_ui_settings(const nlohmann::json& object);

std::expected<UiTrigger, UiSettingsError> decode_ui_trigger(const nlohmann::json&);
std::expected<std::vector<UiProfile>, UiSettingsError> decode_ui_profiles(const nlohmann::json&);
std::expected<UiCustomSounds, UiSettingsError> decode_ui_custom_sounds(const nlohmann::json&);
std::expected<std::vector<UiReplacement>, UiSettingsError> decode_ui_replacements(const nlohmann::json&);
std::expected<std::vector<UiSnippet>, UiSettingsError> decode_ui_snippets(const nlohmann::json&);
std::expected<UiCleanup, UiSettingsError> decode_ui_cleanup(const nlohmann::json&);
std::expected<std::vector<UiPrompt>, UiSettingsError> decode_ui_prompts(const nlohmann::json&);

// How these readers name a value they did not expect, in their messages: null,
// boolean `true`, integer `5`, floating point `1.5`, string "x", sequence, map. The
// page's command arguments are refused in the same words.
std::string describe_json_value(const nlohmann::json&);

} // namespace tobrin::app
