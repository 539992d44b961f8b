/*
 * Table-driven checks of the UTF-8 decoder, encoder, validator and lossy converter, ending with a
 * comparison against ICU. Each table test walks its rows under a SCOPED_TRACE, so a failed
 * expectation reports the row it came from. Sizes are counted in bytes, and a row for ill-formed
 * input expects the length of the maximal subpart, not the length its lead byte announces. Several
 * loops also hold two functions to the same answer, so they must be kept in step when one of them
 * changes.
 */
#include "tobrin-base/utf8.h"

#include <gtest/gtest.h>

#include <unicode/utf8.h>

#include <array>

using namespace tobrin::base;

namespace {

// An owning string, because the tables join it with literals through operator+, which string_view
// does not offer.
const std::string r(kReplacementCharacter);

// The gtest printer escapes bytes that are not printable ASCII, so a broken sequence can be read
// in the failure message.
std::string printable(std::string_view bytes)
{
    return ::testing::PrintToString(std::string(bytes));
}

TEST(Utf8, ValidatesStrictly)
{
    struct Case {
        std::string_view bytes;
        bool valid;
    };
    // F4 90 80 80 shows why the second byte has limits of its own: its bits give (4 << 18) | (0x10
    // << 12) = 0x110000, one past the last code point, although each byte has the right form.
    const Case cases[] = {
        { "", true },
        { "plain", true },
        { "\xC3\xA9\xE6\x9D\xB1\xF0\x9F\x98\x80", true }, // é 東 😀
        { "\xF4\x8F\xBF\xBF", true },                     // U+10FFFF
        { "\xEF\xBF\xBD", true },                         // U+FFFD itself
        { "\xC3", false },                                // cut short
        { "\xC0\xAF", false },                            // overlong '/'
        { "\xE0\x80\xAF", false },                        // overlong
        { "\xED\xA0\x80", false },                        // surrogate
        { "\xF4\x90\x80\x80", false },                    // above U+10FFFF
        { "\xFF", false },
        { "\x80", false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(printable(c.bytes));
        EXPECT_EQ(is_valid_utf8(c.bytes), c.valid);
    }
}

// The lossy policy: one U+FFFD per maximal subpart. The first five rows are the
// examples of the Unicode Standard, chapter 3.9 (tables 3-8 to 3-12), with the
// output it publishes for them.
TEST(Utf8, LossyDecodingReplacesEachMaximalSubpartOnce)
{
    struct Case {
        std::string_view name;
        std::string bytes;
        std::string expected;
    };
    // The first row splits as 61, F1 80 80, E1 80, C2, 62, 80, 63, 80, BF, 64. Three cut sequences
    // give one replacement each, however many bytes they hold, while each stray continuation byte
    // gives its own. The row with NUL passes its length, since a string built from a bare literal
    // would stop at the NUL.
    const Case cases[] = {
        { "mixed (3-8)", "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
          "a" + r + r + r + "b" + r + "c" + r + r + "d" },
        { "non-shortest forms (3-9)", "\xC0\xAF\xE0\x80\xBF\xF0\x81\x82\x41", r + r + r + r + r + r + r + r + "A" },
        { "surrogates (3-10)", "\xED\xA0\x80\xED\xBF\xBF\xED\xAF\x41", r + r + r + r + r + r + r + r + "A" },
        { "other ill-formed (3-11)", "\xF4\x91\x92\x93\xFF\x41\x80\xBF\x42", r + r + r + r + r + "A" + r + r + "B" },
        { "truncated (3-12)", "\xE1\x80\xE2\xF0\x91\x92\xF1\xBF\x41", r + r + r + r + "A" },
        { "well-formed text stays", "Mod\xC3\xA8le \xF0\x9F\x98\x80", "Mod\xC3\xA8le \xF0\x9F\x98\x80" },
        { "empty", "", "" },
        { "a cut three-byte character is one part", "a\xE2\x82z", "a" + r + "z" },
        { "a cut four-byte character at the end", "end\xF0\x9F\x98", "end" + r },
        { "two bytes of a four-byte character", "end\xF0\x9F", "end" + r },
        { "a lone lead byte at the end", "cut\xC3", "cut" + r },
        { "C0 A0 is two parts, not a space", std::string("\xC0\xA0", 2), r + r },
        { "NUL is a character", std::string("a\0b", 3), std::string("a\0b", 3) },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string lossy = utf8_lossy(c.bytes);
        EXPECT_EQ(lossy, c.expected);
        EXPECT_TRUE(is_valid_utf8(lossy));
        // Replacing a part always changes the text, because EF BF BD is itself well formed and so
        // never stands where an ill-formed part began. Equal output therefore means valid input.
        EXPECT_EQ(is_valid_utf8(c.bytes), lossy == c.bytes);
    }
}

TEST(Utf8, DecodesOneCharacterOrOneMaximalSubpart)
{
    struct Case {
        std::string bytes;
        char32_t code_point;
        std::size_t size;
    };
    // E6 9D B1 builds its value as 6, then (6 << 6) | 0x1D = 0x19D, then (0x19D << 6) | 0x31 =
    // 0x6771. An ill-formed size counts the bytes before the one that does not fit: 3 for F0 9F 98
    // before A, but 1 for E0 9F. The literal before that A is split because A would otherwise be
    // read as another hex digit of the escape.
    const Case cases[] = {
        { "", kIllFormed, 0 },
        { std::string(1, '\0'), 0, 1 },
        { "A\xC3\xA9", 'A', 1 },
        { "\xC3\xA9x", 0xE9, 2 },
        { "\xE6\x9D\xB1", 0x6771, 3 },
        { "\xF0\x9F\x98\x80", 0x1F600, 4 },
        { "\xED\x9F\xBF", 0xD7FF, 3 }, // the last character before the surrogates
        { "\xEE\x80\x80", 0xE000, 3 }, // the first after them
        { "\xF4\x8F\xBF\xBF", 0x10FFFF, 4 },
        { "\xF0\x9F\x98"
          "A",
          kIllFormed, 3 },
        { "\xE0\xA0", kIllFormed, 2 },
        { "\xE0\x9F\x80", kIllFormed, 1 }, // overlong: E0 takes A0..BF next
        { "\xED\xA0\x80", kIllFormed, 1 }, // surrogate: ED takes 80..9F next
        { "\xF4\x90\x80\x80", kIllFormed, 1 },
        { "\xC1\xBF", kIllFormed, 1 },
        { "\xF5\x80", kIllFormed, 1 },
        { "\xBF\xBF", kIllFormed, 1 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(printable(c.bytes));
        auto decoded = decode_utf8(c.bytes);
        EXPECT_EQ(decoded.code_point, c.code_point);
        EXPECT_EQ(decoded.size, c.size);
        // The length function gives 0 for an ill-formed start, so the number of bytes to skip
        // there has to come from decode_utf8.
        EXPECT_EQ(utf8_sequence_length(c.bytes), decoded.well_formed() ? c.size : 0);
    }
}

TEST(Utf8, DecodesTheLastPartAsAForwardReadingWouldEndIt)
{
    struct Case {
        std::string bytes;
        char32_t code_point;
        std::size_t size;
    };
    // In E2 82 AC 80 the backward search reaches E2, but decoding from there takes three bytes of
    // the four, so the last 80 is a part of its own. Five 80 bytes stop the search after four,
    // with the same result.
    const Case cases[] = {
        { "", kIllFormed, 0 },
        { "ab", 'b', 1 },
        { "a\xE3\x80\x80", 0x3000, 3 },
        { "\xF0\x9F\x98\x80", 0x1F600, 4 },
        { "a\xE2\x82", kIllFormed, 2 },        // one cut character
        { "\xE2\x82\xAC\x80", kIllFormed, 1 }, // a stray continuation byte after a character
        { "\x80\x80\x80\x80\x80", kIllFormed, 1 },
        { "\xC3\xA9\xFF", kIllFormed, 1 },
        { "\xF0\x9F\x98\x80\xBF", kIllFormed, 1 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(printable(c.bytes));
        auto last = decode_last_utf8(c.bytes);
        EXPECT_EQ(last.code_point, c.code_point);
        EXPECT_EQ(last.size, c.size);
        // The same part a forward reading ends with.
        if (!c.bytes.empty()) {
            // pos is already past the last part when the loop ends, so start keeps where that part
            // began. Empty text stays out of this check: the loop would not run, and forward would
            // still be 0 instead of kIllFormed.
            std::size_t pos = 0, start = 0;
            char32_t forward = 0;
            while (pos < c.bytes.size()) {
                start = pos;
                forward = next_code_point(c.bytes, pos);
            }
            EXPECT_EQ(forward, c.code_point);
            EXPECT_EQ(c.bytes.size() - start, c.size);
        }
    }
}

TEST(Utf8, EncodesScalarValuesAndReplacesEverythingElse)
{
    struct Case {
        char32_t code_point;
        std::string expected;
    };
    // The rows sit on both sides of each change in length: 0x7F and 0x80, 0x7FF and 0x800, 0xFFFF
    // and 0x10000. For 0x7FF the bytes are 0xC0 | 0x1F = DF and 0x80 | 0x3F = BF.
    const Case cases[] = {
        { 0, std::string(1, '\0') },
        { 'A', "A" },
        { 0x7F, "\x7F" },
        { 0x80, "\xC2\x80" },
        { 0x7FF, "\xDF\xBF" },
        { 0x800, "\xE0\xA0\x80" },
        { 0xD7FF, "\xED\x9F\xBF" },
        { 0xD800, r }, // surrogates are no characters
        { 0xDFFF, r },
        { 0xFFFF, "\xEF\xBF\xBF" },
        { 0x10000, "\xF0\x90\x80\x80" },
        { 0x10FFFF, "\xF4\x8F\xBF\xBF" },
        { 0x110000, r },
        { kIllFormed, r },
    };
    for (const auto& c : cases) {
        // C++20 deletes the output of char32_t to a narrow stream, so the trace needs an integer.
        SCOPED_TRACE(static_cast<std::uint32_t>(c.code_point));
        // Text already in the string shows that the function appends and does not overwrite.
        std::string out = "x";
        append_utf8(out, c.code_point);
        EXPECT_EQ(out, "x" + c.expected);
    }
}

// ICU's decoder follows the same maximal-subpart practice; it serves as an
// independent reference over every sequence of one and two bytes and over three-
// and four-byte sequences made of the bytes where the rules change.
TEST(Utf8, AgreesWithIcuOnTheBoundaries)
{
    auto icu_lossy = [](std::string_view bytes) {
        std::string out;
        int32_t offset = 0;
        while (offset < static_cast<int32_t>(bytes.size())) {
            int32_t start = offset;
            UChar32 c;
            // The macro moves offset itself and makes c negative for an ill-formed part, so one
            // negative result stands for one whole subpart.
            U8_NEXT(reinterpret_cast<const uint8_t*>(bytes.data()), offset, static_cast<int32_t>(bytes.size()), c);
            if (c < 0)
                out += kReplacementCharacter;
            else
                out.append(bytes.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(offset - start)));
        }
        return out;
    };
    // Neighbours that decode_utf8 treats differently: 8F and 90 after F0 or F4, 9F and A0 after E0
    // or ED, C1 and C2 at the first accepted multi-byte lead, F4 and F5 at the last.
    constexpr std::array<unsigned char, 22> kEdges { 0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1,
                                                     0xC2, 0xDF, 0xE0, 0xE1, 0xED, 0xEF, 0xF0, 0xF1, 0xF4, 0xF5, 0xFF };
    std::size_t mismatches = 0;
    auto check = [&](const std::string& bytes) {
        // The count rises only when the outputs differ. Ten are printed, and the expectation at
        // the end still reports the full number.
        if (utf8_lossy(bytes) != icu_lossy(bytes) && ++mismatches <= 10)
            ADD_FAILURE() << printable(bytes);
    };
    // The braces build the string from a list of characters, so zero bytes stay in it.
    for (int a = 0; a < 256; ++a)
        for (int b = 0; b < 256; ++b)
            check({ static_cast<char>(a), static_cast<char>(b) });
    // 22 to the fourth power is 234,256 inputs. Three-byte sequences are met here with another
    // byte before or after them.
    for (unsigned char a : kEdges)
        for (unsigned char b : kEdges)
            for (unsigned char c : kEdges)
                for (unsigned char d : kEdges)
                    check({ static_cast<char>(a), static_cast<char>(b), static_cast<char>(c), static_cast<char>(d) });
    EXPECT_EQ(mismatches, 0u);
}

} // namespace
