#include "tobrin-engine/engine_text.h"

#include <gtest/gtest.h>

#include <string_view>

namespace tobrin::engine {
namespace {

struct TextCase {
    std::string_view input;
    std::string_view expected;
};

TEST(CollapseWhitespace, SplitsAtUnicodeWhiteSpaceAndJoinsWithOneSpace)
{
    constexpr TextCase cases[] = {
        { "  hello   world ", "hello world" },
        { "", "" },
        { " \t\n ", "" },
        // No-break space, ideographic space and line separator are white space too.
        { "a\u00A0b\u3000c\u2028d", "a b c d" },
        // Zero-width space is not white space and stays inside the word.
        { "a\u200Bb", "a\u200Bb" },
        { "Zürich  東京", "Zürich 東京" },
        // Bytes that are not UTF-8 stay as they are and are no white space: C0 A0
        // is a space only to a careless decoder (an overlong form), E3 80 is a cut
        // ideographic space.
        { "a\xC0\xA0"
          "b",
          "a\xC0\xA0"
          "b" },
        { "\xC0\xA0", "\xC0\xA0" },
        { "a\xE3\x80"
          "b",
          "a\xE3\x80"
          "b" },
        { " a  \xFF\xFE  b ", "a \xFF\xFE b" },
        { "\xED\xA0\x80 x", "\xED\xA0\x80 x" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(collapse_whitespace(c.input), c.expected);
    }
}

TEST(RemoveBracketed, DropsBracketedPartsWithOneSharedDepth)
{
    constexpr TextCase cases[] = {
        { " [noise] ", "  " },
        { "Hello (laughs) world", "Hello  world" },
        { "a) b", "a) b" },
        { "one (two [three) four] five", "one  five" },
        { "(a]b", "b" },
        { "keep [unclosed to the end", "keep " },
        { "((nested) still) out", " out" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(remove_bracketed(c.input), c.expected);
        // What the whisper engine does with it: nothing doubled, nothing at the ends.
        EXPECT_EQ(collapse_whitespace(remove_bracketed(c.input)), collapse_whitespace(c.expected));
    }
}

TEST(FixLetterCase, LowersShoutedWordsAndRaisesTheStartAndThePronounI)
{
    constexpr TextCase cases[] = {
        { "HELLO WORLD i think i'm here", "Hello world I think I'm here" },
        { "NASA launched", "Nasa launched" },
        { "we saw NASA", "We saw nasa" },
        { "my iPhone", "My iPhone" },
        { "I'M HERE", "I'm here" },
        // Arabic has no case; digits make no word shouted.
        { "مرحبا بكم", "مرحبا بكم" },
        { "2024 ROUND", "2024 round" },
        // Full lower-casing beyond ASCII: the shouted word holds an ASCII letter.
        { "STRASSE ÜBER ÉCOLE", "Strasse über école" },
        { "  spaced   out  ", "Spaced out" },
        { "iphone is here", "Iphone is here" },
        { "", "" },
        // Bytes that are not UTF-8 stay as they are; the letters around them are
        // still lowered, none is lost or read as another character.
        { "AB\xFF"
          "C",
          "Ab\xFF"
          "c" },
        { "SAW AB\xE2\x82"
          "C",
          "Saw ab\xE2\x82"
          "c" },
        { "SAW \xED\xA0\x80X", "Saw \xED\xA0\x80x" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(fix_letter_case(c.input), c.expected);
    }
}

} // namespace
} // namespace tobrin::engine
