/*
 * Matches a key name against fixed words, single characters and function keys, and a modifier name
 * against a table. The two public functions share no state and differ in what they accept. The key
 * lookup normalises its input itself, while the modifier lookup compares it as given, so "Alt" or
 * " alt" finds nothing there.
 */
#include "app/mossline/key_names.h"

#include "tobrin-base/unicode_text.h"
#include "tobrin-base/utf8.h"
#include "tobrin-cloud/text.h"
#include "tobrin-engine/text_chars.h"

#include <array>
#include <utility>

namespace tobrin::app {

namespace {

// Counts code points, not bytes, so "é" stored as two UTF-8 bytes is one character. The loop ends
// because next_code_point moves `at` forward.
std::size_t character_count(std::string_view text)
{
    std::size_t count = 0;
    for (std::size_t at = 0; at < text.size(); ++count)
        base::next_code_point(text, at);
    return count;
}

// The number after "f": an optional "+" and decimal digits, read as an 8-bit number.
std::optional<unsigned> function_number(std::string_view digits)
{
    if (digits.starts_with('+'))
        digits.remove_prefix(1);
    if (digits.empty())
        return std::nullopt;
    unsigned value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
        // Testing after each digit keeps the value small enough for the next multiplication,
        // however long the input: "9999" stops at its third digit, with 999.
        if (value > 255)
            return std::nullopt;
    }
    return value;
}

} // namespace

std::optional<std::string> mossline_key_name(std::string_view name)
{
    std::string lowered = cloud::to_lower_case(base::trim_unicode_white_space(name));
    if (lowered.empty() || lowered == "none")
        return std::nullopt;
    if (lowered == "space")
        return "Space";
    if (lowered == "tab")
        return "Tab";
    if (lowered == "enter" || lowered == "return")
        return "Enter";
    // Tested before the function keys, so a lone "f" is the letter and gives "F".
    if (character_count(lowered) == 1)
        return engine::text::to_uppercase(lowered);
    if (lowered.starts_with('f')) {
        auto number = function_number(std::string_view(lowered).substr(1));
        // The number serves only as a range check, since the result is built from the text. "f0"
        // and "f25" parse but fall outside the range, while "f300" already gives no number.
        if (number && *number >= 1 && *number <= 24)
            return engine::text::to_uppercase(lowered);
    }
    return std::nullopt;
}

std::optional<std::string> mossline_modifier_name(std::string_view lowered)
{
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 10> kModifiers { {
        { "alt", "Alt" },
        { "alt_any", "Alt" },
        { "alt_left", "LeftAlt" },
        { "alt_right", "RightAlt" },
        { "right_alt", "RightAlt" },
        { "ctrl", "Ctrl" },
        { "ctrl_any", "Ctrl" },
        { "ctrl_left", "LeftCtrl" },
        { "ctrl_right", "RightCtrl" },
        { "right_ctrl", "RightCtrl" },
    } };
    // Whole names are compared and no name occurs twice, so the order of the table does not affect
    // the result.
    for (const auto& [earlier, modifier] : kModifiers) {
        if (earlier == lowered)
            return std::string(modifier);
    }
    return std::nullopt;
}

} // namespace tobrin::app
