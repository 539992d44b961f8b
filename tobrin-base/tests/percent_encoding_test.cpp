/*
 * Checks percent_encode and percent_decode against fixed tables, then against each other over
 * every byte value. Encoding works byte by byte, and decoding leaves alone whatever is not a
 * complete escape.
 */
#include "tobrin-base/percent_encoding.h"

#include <gtest/gtest.h>

using namespace tobrin::base;

namespace {

TEST(PercentEncoding, EncodesAllButTheUnreservedCharacters)
{
    struct Case {
        std::string_view text;
        std::string_view encoded;
    };
    // Each row is run in both directions. The last one passes its length, since a plain literal
    // would end at the NUL.
    const Case cases[] = {
        { "", "" },
        { "AZaz09-._~", "AZaz09-._~" },
        { "tuned model", "tuned%20model" },
        { "../../v1/files?x=1#y", "..%2F..%2Fv1%2Ffiles%3Fx%3D1%23y" },
        { "100%", "100%25" },
        { "\xC3\xB1", "%C3%B1" },
        { std::string_view("\0\xFF", 2), "%00%FF" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.encoded);
        EXPECT_EQ(percent_encode(c.text), c.encoded);
        EXPECT_EQ(percent_decode(c.encoded), c.text);
    }
}

TEST(PercentEncoding, DecodesEitherCaseAndKeepsMalformedEscapes)
{
    struct Case {
        std::string_view encoded;
        std::string_view decoded;
    };
    // In "%%41" the first sign is not followed by two hex digits and is kept, and reading resumes
    // at the second, which gives A.
    const Case cases[] = {
        { "/assets%2Fapp.js", "/assets/app.js" },
        { "%2f%C3%b1", "/\xC3\xB1" },
        { "%", "%" },
        { "a%2", "a%2" },
        { "%2", "%2" },
        { "%G1%1G", "%G1%1G" },
        { "%%41", "%A" },
        { "%2541", "%41" }, // decoded once, not twice
        { "end%41", "endA" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.encoded);
        EXPECT_EQ(percent_decode(c.encoded), c.decoded);
    }
}

TEST(PercentEncoding, EveryByteSurvivesTheRoundTrip)
{
    std::string all;
    for (int byte = 0; byte < 256; ++byte)
        all += static_cast<char>(byte);
    std::string encoded = percent_encode(all);
    // The percent sign is in the allowed set because the escapes themselves contain it.
    EXPECT_EQ(encoded.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~%"),
              std::string::npos);
    EXPECT_EQ(percent_decode(encoded), all);
}

} // namespace
