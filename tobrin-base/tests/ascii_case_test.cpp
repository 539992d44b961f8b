#include "tobrin-base/ascii_case.h"

#include <gtest/gtest.h>

using namespace tobrin::base;

namespace {

TEST(AsciiCase, ComparesIgnoringOnlyAsciiCase)
{
    struct Case {
        std::string_view a;
        std::string_view b;
        bool equal;
    };
    const Case cases[] = {
        { "", "", true },
        { "Pulse", "pulse", true },
        { "NONE", "none", true },
        { "E3B0C442", "e3b0c442", true },
        { "pulse", "pulses", false },
        { "pulse", "pulsf", false },
        // Only A-Z and a-z pair up: '@' and '`' sit next to them in the table, and
        // the two bytes of a UTF-8 character are left alone.
        { "@", "`", false },
        { "[", "{", false },
        { "\xC3\x89", "\xC3\xA9", false }, // É and é
        { "K", "\xE2\x84\xAA", false },    // the Kelvin sign folds to k in Unicode, not here
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " / " + std::string(c.b));
        EXPECT_EQ(equals_ignoring_ascii_case(c.a, c.b), c.equal);
        EXPECT_EQ(equals_ignoring_ascii_case(c.b, c.a), c.equal);
    }
}

TEST(AsciiCase, LowersOnlyAsciiLetters)
{
    EXPECT_EQ(to_ascii_lowercase("LeftShift F12 .WAV"), "leftshift f12 .wav");
    EXPECT_EQ(to_ascii_lowercase("\xC3\x89T\xC3\x89"), "\xC3\x89t\xC3\x89"); // ÉTÉ keeps its É
    EXPECT_EQ(to_ascii_lowercase("@[`{"), "@[`{");
    EXPECT_EQ(to_ascii_lowercase('Z'), 'z');
    EXPECT_EQ(to_ascii_lowercase('\xC9'), '\xC9');
}

} // namespace
