/*
 * Turns the values the page sends back into stored settings values, with no state kept between
 * calls. Parsers and the profile conversion return either a value or a refusal built by
 * invalid_value_error, which carries the key and the offending text. The list conversions for
 * words, rules, snippets and prompts cannot refuse: they drop entries and keep the rest in the
 * page's order. The equality tests and character checks only answer yes or no, and the settings
 * patch uses them to decide whether a key changed and may be stored.
 */
#include "app/settings/settings_from_ui.h"

#include "app/settings/settings_view.h"
#include "app/text/cleanup_prompts.h"
#include "tobrin-base/unicode_text.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace tobrin::app {

namespace {

// Blanks are not trimmed here, so an id of one space stays an id.
std::optional<std::string> none_if_empty(const std::optional<std::string>& text)
{
    if (!text || text->empty())
        return std::nullopt;
    return text;
}

// Works byte by byte, so a letter outside ASCII fails on its UTF-8 bytes. An empty text passes,
// which is why the two has_bad checks built on this accept it.
bool all_chars_in(std::string_view text, std::string_view extra)
{
    return std::ranges::all_of(text, [&](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')
               || extra.find(c) != std::string_view::npos;
    });
}

} // namespace

UiSettingsError invalid_value_error(std::string_view key, std::string_view value)
{
    return UiSettingsError(UiSettingsErrorKind::Refused, fmt::format("invalid value `{}` for {}", value, key));
}

std::string plain_float_text(float value)
{
    if (std::isnan(value))
        return "NaN";
    if (std::isinf(value))
        return value > 0 ? "inf" : "-inf";
    // fmt gives the shortest digits that read back as the same float, with an exponent
    // for large and small magnitudes; lay those digits out without one.
    std::string text = fmt::format("{}", value);
    // NaN and the infinities have returned by now, so an "e" can only start an exponent.
    auto e = text.find('e');
    if (e == std::string::npos)
        return text;
    std::string sign;
    // A view into text, which must stay unmodified while the mantissa is read.
    std::string_view mantissa(text.data(), e);
    if (mantissa.starts_with('-')) {
        sign = "-";
        mantissa.remove_prefix(1);
    }
    std::string digits;
    long before_point = 0; // digits of the mantissa before its point
    for (char c : mantissa) {
        if (c == '.')
            before_point = static_cast<long>(digits.size());
        else
            digits.push_back(c);
    }
    // Without a point every digit stands before it. Left at 0, "1e+20" would come out ten times
    // too small.
    if (mantissa.find('.') == std::string_view::npos)
        before_point = static_cast<long>(digits.size());
    long exponent = std::strtol(text.c_str() + e + 1, nullptr, 10);
    // For "1e+20" this is 1 + 20 = 21, so the single digit gets 20 zeros. For "1.5e-07" it is 1 -
    // 7 = -6, which gives "0.", six zeros and "15".
    long point = before_point + exponent; // digits before the point in the plain form
    if (point <= 0)
        return sign + "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
    // When the point falls exactly after the last digit, no zeros are added and no bare point is
    // left at the end.
    if (point >= static_cast<long>(digits.size()))
        return sign + digits + std::string(static_cast<std::size_t>(point) - digits.size(), '0');
    return sign + digits.substr(0, static_cast<std::size_t>(point)) + "."
           + digits.substr(static_cast<std::size_t>(point));
}

std::expected<store::Profile, UiSettingsError> profile_from_ui(const UiProfile& page)
{
    // The refusal shows the whole list, not just the bad code: "en" and "DEU" are reported as
    // "en,DEU".
    if (has_bad_language_code(page.spoken_languages))
        return std::unexpected(
            invalid_value_error("profiles.spokenLanguages", fmt::format("{}", fmt::join(page.spoken_languages, ","))));
    store::Profile profile;
    profile.name = base::trimmed(page.name);
    if (page.shortcut)
        profile.trigger = trigger_from_ui(*page.shortcut);
    profile.spoken_languages = page.spoken_languages;
    if (page.engine_mode == ui_word(store::EngineMode::Local))
        profile.engine_mode = store::EngineMode::Local;
    else if (page.engine_mode == ui_word(store::EngineMode::Gemini))
        profile.engine_mode = store::EngineMode::Gemini;
    else
        return std::unexpected(invalid_value_error("profiles.engineMode", page.engine_mode));
    profile.model_id = none_if_empty(page.model_id);
    profile.cleanup_prompt_id = none_if_empty(page.cleanup_prompt_id);
    return profile;
}

std::expected<std::vector<store::Profile>, UiSettingsError> profiles_from_ui(const std::vector<UiProfile>& page)
{
    std::vector<store::Profile> profiles;
    profiles.reserve(page.size());
    // The first refused profile ends the conversion, and those already converted are discarded
    // with it.
    for (const auto& entry : page) {
        auto profile = profile_from_ui(entry);
        if (!profile)
            return std::unexpected(profile.error());
        profiles.push_back(std::move(*profile));
    }
    return profiles;
}

// Order counts: the same profiles in another sequence are a change, and the patch then converts
// and checks them all again.
bool ui_profiles_equal(const std::vector<UiProfile>& a, const std::vector<UiProfile>& b)
{
    return a == b;
}

bool ui_custom_sounds_equal(const UiCustomSounds& a, const UiCustomSounds& b)
{
    return a == b;
}

bool ui_cleanup_equal(const UiCleanup& a, const UiCleanup& b)
{
    return a == b;
}

bool has_bad_language_code(const std::vector<std::string>& codes)
{
    return std::ranges::any_of(codes, [](const std::string& code) {
        return code.size() < 2 || code.size() > 3
               || !std::ranges::all_of(code, [](char c) { return c >= 'a' && c <= 'z'; });
    });
}

bool has_bad_ui_language_char(std::string_view tag)
{
    return !all_chars_in(tag, "-");
}

bool has_bad_version_char(std::string_view version)
{
    return !all_chars_in(version, "+-.");
}

std::expected<AcceleratorChoice, UiSettingsError> parse_accelerator(std::string_view text)
{
    if (text == "cpu")
        return AcceleratorChoice { false, std::nullopt };
    if (text == "auto")
        return AcceleratorChoice { true, std::nullopt };
    // After one optional plus sign at least one digit must follow, so "gpu:", "gpu:+" and
    // "gpu:++3" are refused.
    if (text.starts_with("gpu:")) {
        std::string_view number = text.substr(4);
        if (number.starts_with('+'))
            number.remove_prefix(1);
        std::uint64_t value = 0;
        bool valid = !number.empty();
        for (char c : number) {
            // The limit is tested before the multiplication, so value is at most 4294967295 there
            // and ten times that still fits 64 bits, however long the text. A last digit that
            // crosses the limit, as in "gpu:4294967296", ends the loop normally and is caught by
            // the test after it.
            if (c < '0' || c > '9' || value > std::numeric_limits<std::uint32_t>::max()) {
                valid = false;
                break;
            }
            value = value * 10 + static_cast<std::uint64_t>(c - '0');
        }
        if (valid && value <= std::numeric_limits<std::uint32_t>::max())
            return AcceleratorChoice { true, static_cast<std::uint32_t>(value) };
    }
    return std::unexpected(invalid_value_error("accelerator", text));
}

std::expected<std::optional<store::ChineseScript>, UiSettingsError> parse_chinese_script(std::string_view text)
{
    constexpr std::optional<store::ChineseScript> kScripts[] = {
        std::nullopt,
        store::ChineseScript::Simplified,
        store::ChineseScript::Traditional,
        store::ChineseScript::TraditionalTaiwan,
        store::ChineseScript::TraditionalHongKong,
    };
    // Success may itself hold an empty optional, so a caller has to test the expected first and
    // then the script inside.
    for (auto script : kScripts) {
        if (ui_word(script) == text)
            return script;
    }
    return std::unexpected(invalid_value_error("chineseScript", text));
}

std::vector<std::string> custom_words_from_ui(const std::vector<std::string>& words)
{
    std::vector<std::string> kept;
    for (const auto& word : words) {
        auto clean = base::trimmed(word);
        if (!clean.empty())
            kept.push_back(std::move(clean));
    }
    return kept;
}

std::vector<store::Replacement> replacements_from_ui(const std::vector<UiReplacement>& rules)
{
    std::vector<store::Replacement> kept;
    for (const auto& rule : rules) {
        auto from = base::trimmed(rule.from);
        // Only the pattern is trimmed and required. The replacement text is kept as written, even
        // when blank or empty.
        if (!from.empty())
            kept.push_back({ std::move(from), rule.to });
    }
    return kept;
}

std::vector<store::Snippet> snippets_from_ui(const std::vector<UiSnippet>& snippets)
{
    std::vector<store::Snippet> kept;
    for (const auto& snippet : snippets) {
        auto trigger = base::trimmed(snippet.trigger);
        // The text is what gets inserted: blanks are a deliberate text, nothing is not.
        if (!trigger.empty() && !snippet.text.empty())
            kept.push_back({ std::move(trigger), snippet.text });
    }
    return kept;
}

std::vector<store::PromptSetting> custom_prompts_from_ui(const std::vector<UiPrompt>& prompts)
{
    const auto builtin = builtin_cleanup_prompts();
    std::vector<store::PromptSetting> kept;
    for (const auto& prompt : prompts) {
        // All three fields must match, so a built-in with only its name changed is stored too.
        const bool unchanged_builtin = std::ranges::any_of(builtin, [&](const CleanupPrompt& b) {
            return b.id == prompt.id && b.name == prompt.name && b.prompt == prompt.prompt;
        });
        if (!unchanged_builtin)
            kept.push_back({ prompt.id, prompt.name, prompt.prompt });
    }
    return kept;
}

// The patch asks this of the page's full list, because unchanged built-ins are missing from the
// stored prompts and one of them may be the active prompt.
bool prompt_list_has_id(const std::vector<UiPrompt>& prompts, std::string_view id)
{
    return std::ranges::any_of(prompts, [&](const UiPrompt& prompt) { return prompt.id == id; });
}

} // namespace tobrin::app
