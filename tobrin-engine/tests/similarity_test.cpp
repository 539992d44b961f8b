#include "tobrin-engine/similarity.h"

#include <gtest/gtest.h>

#include <string_view>

namespace tobrin::engine {
namespace {

struct ScoreCase {
    std::u32string_view a;
    std::u32string_view b;
    double expected;
};

// Published values: Winkler (1990) and the usual textbook pairs, and Rosetta Code's
// Jaro task. Published to three or more digits.
TEST(Jaro, MatchesPublishedValues)
{
    constexpr ScoreCase kCases[] = {
        { U"MARTHA", U"MARHTA", 0.944444 },  { U"DWAYNE", U"DUANE", 0.822222 },
        { U"DIXON", U"DICKSONX", 0.766667 }, { U"JELLYFISH", U"SMELLYFISH", 0.896296 },
        { U"CRATE", U"TRACE", 0.733333 },    { U"ABC", U"XYZ", 0.0 },
        { U"same", U"same", 1.0 },
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string(c.a.begin(), c.a.end()) + " / " + std::string(c.b.begin(), c.b.end()));
        EXPECT_NEAR(jaro(c.a, c.b), c.expected, 5e-6);
        EXPECT_NEAR(jaro(c.b, c.a), c.expected, 5e-6);
    }
}

TEST(JaroWinkler, MatchesPublishedValues)
{
    constexpr ScoreCase kCases[] = {
        { U"MARTHA", U"MARHTA", 0.961 },
        { U"DWAYNE", U"DUANE", 0.840 },
        { U"DIXON", U"DICKSONX", 0.813 },
        { U"JELLYFISH", U"SMELLYFISH", 0.896 }, // no common prefix: no boost
        // The prefix counts at most four characters.
        { U"SHACKLEFORD", U"SHACKELFORD", 0.982 },
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string(c.a.begin(), c.a.end()) + " / " + std::string(c.b.begin(), c.b.end()));
        EXPECT_NEAR(jaro_winkler(c.a, c.b), c.expected, 5e-4);
    }
}

TEST(JaroWinkler, BoostsOnlyAboveSevenTenths)
{
    // 'ab' / 'ac': Jaro is 2/3 with a common prefix of one; it must stay unboosted.
    EXPECT_NEAR(jaro_winkler(U"ab", U"ac"), 2.0 / 3.0, 1e-12);
}

TEST(Jaro, EmptyTexts)
{
    EXPECT_EQ(jaro(U"", U""), 1.0);
    EXPECT_EQ(jaro(U"", U"abc"), 0.0);
    EXPECT_EQ(jaro_winkler(U"abc", U""), 0.0);
}

TEST(Levenshtein, MatchesKnownDistances)
{
    struct Case {
        std::u32string_view a;
        std::u32string_view b;
        std::size_t distance;
    };
    constexpr Case kCases[] = {
        { U"kitten", U"sitting", 3 },
        { U"saturday", U"sunday", 3 },
        { U"flaw", U"lawn", 2 },
        { U"rosettacode", U"raisethysword", 8 },
        { U"", U"abc", 3 },
        { U"", U"", 0 },
        // One code point each, however many bytes it takes in UTF-8.
        { U"café", U"cafe", 1 },
        { U"日本語", U"日本人", 1 },
        { U"😀x", U"x", 1 },
    };
    for (const auto& c : kCases) {
        EXPECT_EQ(levenshtein(c.a, c.b), c.distance);
        EXPECT_EQ(levenshtein(c.b, c.a), c.distance);
    }
}

TEST(Levenshtein, HandlesKeysLongerThanAWord)
{
    const std::u32string a(300, U'a');
    std::u32string b = a;
    b[150] = U'b';
    b += U"cc";
    EXPECT_EQ(levenshtein(a, b), 3u);
    EXPECT_NEAR(normalized_levenshtein(a, b), 1.0 - 3.0 / 302.0, 1e-12);
}

TEST(NormalizedLevenshtein, EmptyAndDisjoint)
{
    EXPECT_EQ(normalized_levenshtein(U"", U""), 1.0);
    EXPECT_EQ(normalized_levenshtein(U"abc", U"xyz"), 0.0);
    EXPECT_NEAR(normalized_levenshtein(U"kitten", U"sitting"), 1.0 - 3.0 / 7.0, 1e-12);
}

// The custom-word correction's own reference points: scores of text windows against
// the custom word 'kubernetes'.
TEST(TextSimilarity, ScoresWindowsAgainstACustomWord)
{
    EXPECT_NEAR(text_similarity(U"cubernetes", U"kubernetes"), 0.92, 0.01);
    EXPECT_NEAR(text_similarity(U"cuber", U"kubernetes"), 0.57, 0.01);
    EXPECT_NEAR(text_similarity(U"netes", U"kubernetes"), 0.52, 0.01);
    EXPECT_NEAR(text_similarity(U"coopernettis", U"kubernetes"), 0.6, 0.02);
    EXPECT_EQ(text_similarity(U"same", U"same"), 1.0);
}

} // namespace
} // namespace tobrin::engine
