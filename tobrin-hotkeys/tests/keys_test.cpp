/*
 * Checks how keys, modifiers, triggers and errors become text, and how text becomes keys and
 * modifiers again. The two parser tests run through tables of spellings, where std::nullopt stands
 * for a spelling that must be refused. The others start from a key and read its name back, reduce
 * different spellings to one name, or compare the exact text of the debug forms and error
 * messages. The tests share no state, so each can run alone.
 */
#include "tobrin-hotkeys/keys.h"

#include <gtest/gtest.h>

using namespace tobrin::hotkeys;
using K = Key::Kind;

TEST(KeyNames, ParseWhatUsersWrite)
{
    struct Case {
        std::string_view name;
        std::optional<Key> key;
    };
    // Blanks around a name are cut off, the Unicode ones U+00A0 and U+3000 included, so " " ends
    // up as empty as "" and both are refused. The number after an F must lie within 1 to 24: f01
    // is F1, while f0 and f25 are nothing. A lone f is the character F, but fx and f- are refused
    // instead of falling back to that letter.
    const Case cases[] = {
        { " a ", Key::character('A') },
        { "A", Key::character('A') },
        { "7", Key::character('7') },
        { "/", Key::character('/') },
        { "`", Key::character('`') },
        { "\u00a0q\u3000", Key::character('Q') },
        { "\u00e9", std::nullopt },
        { "+", std::nullopt },
        { " ", std::nullopt },
        { "", std::nullopt },
        { "f1", Key::function(1) },
        { "F24", Key::function(24) },
        { "f01", Key::function(1) },
        { "f+7", Key::function(7) },
        { "f0", std::nullopt },
        { "f25", std::nullopt },
        { "f300", std::nullopt },
        { "f", Key::character('F') },
        { "fx", std::nullopt },
        { "f-", std::nullopt },
        { "f+", std::nullopt },
        { "ESC", Key::named(K::Escape) },
        { "Esc", Key::named(K::Escape) },
        { "escape", Key::named(K::Escape) },
        { "Return", Key::named(K::Enter) },
        { "PGDN", Key::named(K::PageDown) },
        { "ArrowLeft", Key::named(K::Left) },
        { "pageup", Key::named(K::PageUp) },
        { "capslock", Key::named(K::CapsLock) },
        { "SPACE", Key::named(K::Space) },
        { "Ctrl", std::nullopt },
        { "Escape key", std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // EXPECT rather than ASSERT, so one wrong spelling does not hide the results of those
        // after it.
        EXPECT_EQ(parse_key_name(c.name), c.key);
    }
}

TEST(KeyNames, ParseModifierSpellings)
{
    struct Case {
        std::string_view name;
        std::optional<Modifier> modifier;
    };
    // A name without a side gives the modifier without a side: WIN is Cmd, not LeftCmd. AltGr is
    // the exception, as it means the right Alt. Case, outer blanks and the space, hyphen or
    // underscore between two words make no difference, but a trailing plus is refused.
    const Case cases[] = {
        { "AltGr", Modifier::RightAlt },
        { "Left Option", Modifier::LeftAlt },
        { "WIN", Modifier::Cmd },
        { "Globe", Modifier::Fn },
        { "lwin", std::nullopt },
        { "left-shift", Modifier::LeftShift },
        { "LEFT_SHIFT", Modifier::LeftShift },
        { " control ", Modifier::Ctrl },
        { "rightmeta", Modifier::RightCmd },
        { "", std::nullopt },
        { "ctrl+", std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse_modifier_name(c.name), c.modifier);
    }
}

TEST(KeyNames, NamesParseBackToTheSameKey)
{
    std::vector<Key> keys = { Key::character('A'), Key::character('/'), Key::character('0') };
    for (int f = 1; f <= 24; ++f)
        keys.push_back(Key::function(static_cast<std::uint8_t>(f)));
    // Walks the enum by number, which relies on the values from Escape to CapsLock being
    // consecutive named keys. A kind added between them is covered at once, one added after
    // CapsLock is not.
    for (int k = static_cast<int>(K::Escape); k <= static_cast<int>(K::CapsLock); ++k)
        keys.push_back(Key::named(static_cast<K>(k)));
    for (const Key& key : keys) {
        auto name = key_name(key);
        // Must end the test for a key without a name, because the next line dereferences the
        // optional.
        ASSERT_TRUE(name.has_value());
        EXPECT_EQ(parse_key_name(*name), key) << *name;
    }
    // A key known only by its code has no name, so it cannot take part in the round trip above.
    EXPECT_EQ(key_name(Key::other(255)), std::nullopt);
    EXPECT_EQ(key_name(Key::function(12)), "F12");
    EXPECT_EQ(key_name(Key::mod(Modifier::LeftCmd)), "LeftCmd");
}

// A shortcut is stored by one name whatever the user or the page wrote, so that two
// spellings of one key never read as two shortcuts.
TEST(KeyNames, EverySpellingHasOneCanonicalName)
{
    struct Case {
        std::string_view name;
        std::optional<std::string> key;
        std::optional<std::string> modifier;
    };
    // At most one of the two results is set in a row: control is a modifier and no key, esc the
    // reverse, and F25 is neither.
    const Case cases[] = {
        { "F05", "F5", std::nullopt },
        { "f5", "F5", std::nullopt },
        { "f+5", "F5", std::nullopt },
        { " q ", "Q", std::nullopt },
        { "esc", "Escape", std::nullopt },
        { "arrowup", "Up", std::nullopt },
        { "pgdn", "PageDown", std::nullopt },
        { "control", std::nullopt, "Ctrl" },
        { "left-shift", std::nullopt, "LeftShift" },
        { "rightmeta", std::nullopt, "RightCmd" },
        { "F25", std::nullopt, std::nullopt },
        { "", std::nullopt, std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(canonical_key_name(c.name), c.key);
        EXPECT_EQ(canonical_modifier_name(c.name), c.modifier);
    }
}

TEST(KeyNames, DebugFormsAsLogLinesShowThem)
{
    EXPECT_EQ(debug_form(Key::mod(Modifier::LeftCtrl)), "Mod(LeftCtrl)");
    EXPECT_EQ(debug_form(Key::character('A')), "Char('A')");
    // The quote inside the character form is escaped, so the text reads Char('\'').
    EXPECT_EQ(debug_form(Key::character('\'')), "Char('\\'')");
    EXPECT_EQ(debug_form(Key::character(U'\u00c4')), "Char('\u00c4')");
    EXPECT_EQ(debug_form(Key::function(5)), "F(5)");
    EXPECT_EQ(debug_form(Key::other(255)), "Other(255)");
    EXPECT_EQ(debug_form(Key::named(K::PageUp)), "PageUp");
    EXPECT_EQ(debug_form(KeyInput { Key::mod(Modifier::LeftShift), true, false }),
              "KeyInput { key: Mod(LeftShift), down: true, injected: false }");
    std::vector<Key> held = { Key::mod(Modifier::LeftCtrl), Key::character('A') };
    EXPECT_EQ(debug_form(std::span<const Key>(held)), "[Mod(LeftCtrl), Char('A')]");
    EXPECT_EQ(debug_form(std::span<const Key>()), "[]");
    EXPECT_EQ(debug_form(HotkeyTrigger { Modifier::Ctrl }), "Modifier(Ctrl)");
    EXPECT_EQ(debug_form(HotkeyTrigger { ComboTrigger { { Modifier::Ctrl, Modifier::Shift }, "Space" } }),
              "Combo { mods: [Ctrl, Shift], key: \"Space\" }");
    // The debug form gives the error's kind and its quoted detail, while message() puts the same
    // detail into a sentence for people. Timeout needs no detail.
    EXPECT_EQ(HotkeyError(HotkeyError::Kind::Backend, "no display").debug_form(), "Backend(\"no display\")");
    EXPECT_EQ(HotkeyError(HotkeyError::Kind::Backend, "no display").message(), "keyboard hook error: no display");
    EXPECT_EQ(HotkeyError(HotkeyError::Kind::Timeout).message(), "no shortcut pressed in time");
}
