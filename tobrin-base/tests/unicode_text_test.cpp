#include "tobrin-base/unicode_text.h"

#include <gtest/gtest.h>

using namespace tobrin::base;

namespace {

TEST(UnicodeText, ValidatesUtf8Strictly)
{
    struct Case {
        std::string_view bytes;
        bool valid;
    };
    const Case cases[] = {
        { "", true },
        { "plain", true },
        { "\xC3\xA9\xE6\x9D\xB1\xF0\x9F\x98\x80", true },   // é 東 😀
        { "\xF4\x8F\xBF\xBF", true },                       // U+10FFFF
        { "\xC3", false },                                  // cut short
        { "\xC0\xAF", false },                              // overlong '/'
        { "\xE0\x80\xAF", false },                          // overlong
        { "\xED\xA0\x80", false },                          // surrogate
        { "\xF4\x90\x80\x80", false },                      // above U+10FFFF
        { "\xFF", false },
        { "\x80", false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(std::string(c.bytes)));
        EXPECT_EQ(is_valid_utf8(c.bytes), c.valid);
    }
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
        { "a\xC2\xA0" "b\xE3\x80\x80" "c", 3 },   // no-break space, ideographic space
        { "\xE2\x80\x8B", 1 },                     // zero-width space is not white space
        { "x\xE2\x80\xAF" "y\xE2\x81\x9F" "z\xC2\x85" "w", 4 },
        { "\xFF\xFE", 1 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(std::string(c.text)));
        EXPECT_EQ(count_words(c.text), c.words);
    }
}

TEST(UnicodeText, TrimsUnicodeWhiteSpaceAtBothEnds)
{
    EXPECT_EQ(trim_unicode_white_space("\xE3\x80\x80 50%_off\\ \xC2\xA0\n"), "50%_off\\");
    EXPECT_EQ(trim_unicode_white_space(" \t "), "");
    EXPECT_EQ(trim_unicode_white_space("\xC3\xA9"), "\xC3\xA9");
    EXPECT_EQ(trim_unicode_white_space("a \xFF"), "a \xFF");
}

} // namespace
