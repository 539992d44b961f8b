#include "tobrin-base/ascii_trim.h"

#include <gtest/gtest.h>

using namespace tobrin::base;

TEST(AsciiTrim, TakesOnlyTheNamedBytesOffEachEnd)
{
    struct Case {
        std::string_view text;
        std::string_view both;  // trim_ascii with the default blanks
        std::string_view start; // trim_ascii_start with " \t"
        std::string_view end;   // trim_ascii_end with the default blanks
    };
    const Case cases[] = {
        { "", "", "", "" },
        { " \t\r\n", "", "\r\n", "" },
        { "\r\n value \t\r\n", "value", "\r\n value \t\r\n", "\r\n value" },
        { "\t a b \t", "a b", "a b \t", "\t a b" },
        // U+00A0 is white space to Unicode, not to these formats: its bytes stay.
        { "\xc2\xa0x\xc2\xa0", "\xc2\xa0x\xc2\xa0", "\xc2\xa0x\xc2\xa0", "\xc2\xa0x\xc2\xa0" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(trim_ascii(c.text), c.both);
        EXPECT_EQ(trim_ascii_start(c.text, " \t"), c.start);
        EXPECT_EQ(trim_ascii_end(c.text), c.end);
    }
}
