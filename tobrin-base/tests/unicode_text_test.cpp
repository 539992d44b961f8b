#include "tobrin-base/unicode_text.h"

#include <gtest/gtest.h>

using namespace tobrin::base;

namespace {

// The White_Space list of the Unicode Character Database (PropList.txt), and the
// characters next to it that look blank but are not on it.
TEST(UnicodeText, KnowsTheWhiteSpaceCharacters)
{
    const char32_t white[] = { 0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,   0xA0,   0x1680,
                               0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008,
                               0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000 };
    const char32_t not_white[] = { 0x00,   0x08,   0x0E,   0x1F,   0x21,   0x84,   0x86,   0x9F,     0xA1,      0x180E,
                                   0x200B, 0x200C, 0x2060, 0x2800, 0x3001, 0xFEFF, 0xFFFD, 0x10FFFF, 0xFFFFFFFF };
    for (char32_t c : white)
        EXPECT_TRUE(is_unicode_white_space(c)) << std::hex << static_cast<std::uint32_t>(c);
    for (char32_t c : not_white)
        EXPECT_FALSE(is_unicode_white_space(c)) << std::hex << static_cast<std::uint32_t>(c);
}

TEST(UnicodeText, CountsWordsBetweenUnicodeWhiteSpace)
{
    struct Case {
        std::string_view text;
        std::uint64_t words;
    };
    const Case cases[] = {
        { "", 0 },
        { " \t\n", 0 },
        { "one  two\tthree\n", 3 },
        { "a\xC2\xA0"
          "b\xE3\x80\x80"
          "c",
          3 },                 // no-break space, ideographic space
        { "\xE2\x80\x8B", 1 }, // zero-width space is not white space
        { "x\xE2\x80\xAF"
          "y\xE2\x81\x9F"
          "z\xC2\x85"
          "w",
          4 },
        { "\xFF\xFE", 1 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(std::string(c.text)));
        EXPECT_EQ(count_words(c.text), c.words);
    }
}

TEST(UnicodeText, TrimsUnicodeWhiteSpaceAtBothEnds)
{
    struct Case {
        std::string_view text;
        std::string_view trimmed;
    };
    const Case cases[] = {
        { "\xE3\x80\x80 50%_off\\ \xC2\xA0\n", "50%_off\\" },
        { " \t ", "" },
        { "", "" },
        { "\xC3\xA9", "\xC3\xA9" },
        { "\u00A0 Zanzibar \u3000", "Zanzibar" },
        { " a b ", "a b" },
        { "\u2029x\u205F", "x" },
        // Bytes that are not UTF-8 are no white space, whatever they would decode to
        // by a careless reading: C0 A0 is an overlong space, ED A0 80 a surrogate.
        { "a \xFF", "a \xFF" },
        { "\xFF a", "\xFF a" },
        { "\xC0\xA0x\xC0\xA0", "\xC0\xA0x\xC0\xA0" },
        { " \xE2\x82 ", "\xE2\x82" },
        { "\x80 ", "\x80" },
        { "x\xE3\x80", "x\xE3\x80" },     // a cut ideographic space
        { "x\x80\xE3\x80\x80", "x\x80" }, // a stray byte before a whole one
        { "\u200Bx\u200B", "\u200Bx\u200B" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(std::string(c.text)));
        EXPECT_EQ(trim_unicode_white_space(c.text), c.trimmed);
    }
}

} // namespace
