#pragma once

// The page's fields back into stored values, for everything but the shortcut set.
// Each function is pure; the settings patch decides when to call which.

#include "app/settings/ui_settings.h"
#include "tobrin-store/settings.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tobrin::app {

// "invalid value `{value}` for {key}", the key as the page names it
// ("soundVolume", "cleanup.activePromptId").
UiSettingsError invalid_value_error(std::string_view key, std::string_view value);

// A volume (or any float) in plain decimal notation, the fewest digits that read back
// as the same float: 1.5, 2, -0.1, 1e20 written out; "NaN", "inf", "-inf".
std::string plain_float_text(float);

// Names trimmed, languages checked (refusals name "profiles.spokenLanguages" or
// "profiles.engineMode"), an empty model or prompt id stored as none. No bound on
// the count: the patch refuses too many before.
std::expected<store::Profile, UiSettingsError> profile_from_ui(const UiProfile&);
std::expected<std::vector<store::Profile>, UiSettingsError> profiles_from_ui(const std::vector<UiProfile>&);

bool ui_profiles_equal(const std::vector<UiProfile>&, const std::vector<UiProfile>&);
bool ui_custom_sounds_equal(const UiCustomSounds&, const UiCustomSounds&);
bool ui_cleanup_equal(const UiCleanup&, const UiCleanup&);

// A code is 2 or 3 letters a to z; false for an empty list.
bool has_bad_language_code(const std::vector<std::string>& codes);
// Characters only, no length rule: A-Z a-z 0-9 and "-" for a page language, and also
// "+" and "." for a version. False for the empty text.
bool has_bad_ui_language_char(std::string_view tag);
bool has_bad_version_char(std::string_view version);

struct AcceleratorChoice {
    bool use_gpu { false };
    std::optional<std::uint32_t> gpu_device;
    bool operator==(const AcceleratorChoice&) const = default;
};
// "cpu", "auto", or "gpu:" with an unsigned 32-bit decimal ("gpu:007", "gpu:+3").
std::expected<AcceleratorChoice, UiSettingsError> parse_accelerator(std::string_view text);
// "none" is no conversion; the page's camelCase words only.
std::expected<std::optional<store::ChineseScript>, UiSettingsError> parse_chinese_script(std::string_view text);

// What the user cannot mean is dropped without a message: blank words, rules without a
// pattern, snippets without a trigger or text.
std::vector<std::string> custom_words_from_ui(const std::vector<std::string>&);
std::vector<store::Replacement> replacements_from_ui(const std::vector<UiReplacement>&);
std::vector<store::Snippet> snippets_from_ui(const std::vector<UiSnippet>&);
// The page's prompts less those identical to a built-in prompt: a built-in sent back
// unchanged is not stored, an edited one is stored under its id and overrides it.
std::vector<store::PromptSetting> custom_prompts_from_ui(const std::vector<UiPrompt>&);
bool prompt_list_has_id(const std::vector<UiPrompt>&, std::string_view id);

} // namespace tobrin::app
