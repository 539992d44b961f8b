// The earlier product's key names in the names a Tobrin shortcut stores.

#include "app/mossline/key_names.h"

#include <gtest/gtest.h>

using namespace tobrin::app;

TEST(MosslineKeyName, TranslatesTheNamesItKnowsAndNothingElse)
{
    const std::pair<std::string_view, std::optional<std::string>> cases[] = {
        { " space\t", "Space" },
        { "TAB", "Tab" },
        { "RETURN", "Enter" },
        { "enter", "Enter" },
        { "q", "Q" },
        { "7", "7" },
        { "\xC3\xA9", "\xC3\x89" }, // é
        { "\xC3\x9F", "SS" },       // ß: its capital form is two letters
        { "F12", "F12" },
        { "f7", "F7" },
        { "f05", "F05" },
        { "f+5", "F+5" },
        { "f0", std::nullopt },
        { "f25", std::nullopt },
        { "f256", std::nullopt },
        { "f+", std::nullopt },
        { "f-1", std::nullopt },
        { "ctrl", std::nullopt },
        { "none", std::nullopt },
        { "NONE", std::nullopt },
        { "", std::nullopt },
        { "  ", std::nullopt },
        { "escape", std::nullopt },
    };
    for (const auto& [name, expected] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(mossline_key_name(name), expected);
    }
}

TEST(MosslineModifierName, KnowsExactlyItsTable)
{
    const std::pair<std::string_view, std::optional<std::string>> cases[] = {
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
        { "left_alt", std::nullopt },
        { "left_ctrl", std::nullopt },
        { "shift", std::nullopt },
        { "Alt", std::nullopt },
    };
    for (const auto& [name, expected] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(mossline_modifier_name(name), expected);
    }
}
