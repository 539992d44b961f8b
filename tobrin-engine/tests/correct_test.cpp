/*
 * Tests custom-word correction at two levels. Hand-written cases run through both the indexed
 * correction and the plain reference, and generated texts then compare the two with each other.
 * The helpers underneath, which find tokens, fold them to keys and adapt the case of a
 * replacement, have tables of their own, so a failure there points to the step that broke.
 */
#include "tobrin-engine/correct.h"

#include "tobrin-engine/tests/correct_reference.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace tobrin::engine {
namespace {

// The custom words must not be empty, because the failure trace names the first of them. Tests for
// an empty list call the correction directly.
struct CorrectionCase {
    std::vector<std::string> custom_words;
    std::string text;
    std::string expected;
};

void expect_corrections(const std::vector<CorrectionCase>& cases)
{
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "'" << c.text << "' with '" << c.custom_words.front() << "'");
        EXPECT_EQ(correct_custom_words(c.text, c.custom_words), c.expected);
        // The plain reading of the rule agrees.
        EXPECT_EQ(reference::correct_custom_words(c.text, c.custom_words), c.expected);
    }
}

TEST(CorrectCustomWords, JoinsAndSplitsWindows)
{
    // A custom word's token count need not match the text's. 'cuber netes' is two tokens for a
    // one-token word, and 'datadog' is one token for a two-token word; both are compared with the
    // spaces left out. 'cooper nettis' is too far from 'kubernetes' to reach the threshold and
    // stays.
    expect_corrections({
        { { "Kubernetes" }, "we deploy on cuber netes today", "we deploy on Kubernetes today" },
        { { "Kubernetes" }, "we deploy on cooper nettis today", "we deploy on cooper nettis today" },
        { { "iPhone" }, "the i phone is here", "the iPhone is here" },
        { { "Data Dog" }, "we use datadog daily", "we use Data Dog daily" },
        { { "Visual Studio Code" }, "open visual studio cod now", "open Visual Studio Code now" },
        // Hyphens and white space may lie between the tokens of a window; a comma may not.
        { { "Kubernetes" }, "on cuber - netes today", "on Kubernetes today" },
        { { "Kubernetes" }, "on cuber-netes today", "on Kubernetes today" },
        { { "Kubernetes" }, "on cuber, netes today", "on cuber, netes today" },
        { { "Kubernetes" }, "on cuber\nnetes", "on Kubernetes" },
        // The text around a replacement keeps its own punctuation.
        { { "Kubernetes" }, "(kubernetis)!", "(Kubernetes)!" },
    });
}

TEST(CorrectCustomWords, ExactFormsKeepTheirOwnSpelling)
{
    // Equal keys mean the text already holds the word, so 'iphone' is not rewritten as 'iPhone'.
    // 'q t' would equal 'Qt' once joined, but a key of two characters is below the minimum of
    // three for loose matching, and the exact check compares 'q t' with 'qt'.
    expect_corrections({
        { { "iPhone" }, "I like my iphone", "I like my iphone" },
        { { "iPhone" }, "Iphone", "Iphone" },
        { { "Data Dog" }, "data dog is up", "data dog is up" },
        // Short custom words protect their exact form and are never matched loosely.
        { { "AI", "Qt" }, "use q t here, ai too", "use q t here, ai too" },
        // Arabic: hamza on the alef and vowel marks do not change the key.
        { { "\u0623\u062d\u0645\u062f" },
          "\u0642\u0627\u0644 \u0627\u062d\u0645\u062f",
          "\u0642\u0627\u0644 \u0627\u062d\u0645\u062f" },
        { { "\u0623\u062d\u0645\u062f" },
          "\u0642\u0627\u0644 \u0623\u064e\u062d\u0652\u0645\u064e\u062f",
          "\u0642\u0627\u0644 \u0623\u064e\u062d\u0652\u0645\u064e\u062f" },
    });
}

TEST(CorrectCustomWords, AdaptsTheCaseOfTheSpan)
{
    // The speaker's case wins only where it says something. 'KAFKE' makes the whole replacement
    // capital and 'Iphones' raises just the first letter, giving 'IPhone', while an all-lowercase
    // span leaves the custom word as it was written.
    expect_corrections({
        { { "Kafka" }, "KAFKE is up", "KAFKA is up" },
        { { "Kafka" }, "Kafke said", "Kafka said" },
        { { "kafka" }, "Kafke said", "Kafka said" },
        { { "Kafka" }, "we use kafke", "we use Kafka" },
        { { "iPhone" }, "Iphones", "IPhone" },
        { { "iPhone" }, "my iphones", "my iPhone" },
    });
}

TEST(CorrectCustomWords, FindsCloseWordsInAnyScript)
{
    // Folding keeps the precomposed letter U+00EB, so 'zoe saldanna' differs from its word in two
    // places, that letter and the doubled n, and must still pass. The Cyrillic and Arabic words
    // differ in one letter each, which counts as one character and not as two bytes.
    expect_corrections({
        { { "Zo\u00eb Saldana" }, "with zoe saldanna", "with Zo\u00eb Saldana" },
        { { "\u041c\u043e\u0441\u043a\u0432\u0430" },
          "\u0432 \u043c\u0430\u0441\u043a\u0432\u0430 \u0441\u0435\u0439\u0447\u0430\u0441",
          "\u0432 \u041c\u043e\u0441\u043a\u0432\u0430 \u0441\u0435\u0439\u0447\u0430\u0441" },
        { { "\u0645\u062d\u0645\u062f\u064a\u0646" },
          "\u0645\u062d\u0645\u062f\u0627\u0646 \u0647\u0646\u0627",
          "\u0645\u062d\u0645\u062f\u064a\u0646 \u0647\u0646\u0627" },
        // Emoji between words are not part of any token and stay where they were.
        { { "Kubernetes" }, "\U0001F680 kubernetis \U0001F680", "\U0001F680 Kubernetes \U0001F680" },
    });
}

TEST(CorrectCustomWords, UnusableListsLeaveTheTextAlone)
{
    const std::string text = "  any text, as it was \xC3 ";
    EXPECT_EQ(correct_custom_words(text, {}), text);
    // None of these yields a token: hyphens and the apostrophe U+2019 only count between word
    // characters. The list is then as good as empty, and even the double spaces and the cut-off
    // byte in the text have to survive.
    const std::vector<std::string> blank = { "", "   ", "--", "\u2019" };
    EXPECT_EQ(correct_custom_words(text, blank), text);
}

TEST(CorrectCustomWords, KeepsBrokenBytesOutsideReplacements)
{
    const std::vector<std::string> words = { "Kubernetes" };
    EXPECT_EQ(correct_custom_words("\xFF kubernetis \xC3", words), "\xFF Kubernetes \xC3");
}

TEST(CorrectCustomWords, CorrectsDeepInsideALongText)
{
    std::string text;
    // The filler comes to 100,000 tokens in 500,000 bytes, all of which must be copied unchanged
    // before the one replacement. Only the indexed correction runs here, not the reference, which
    // tries every window against every word.
    for (int k = 0; k < 20000; ++k)
        text += "and then we deployed it, ";
    const std::string expected = text + "on Kubernetes.";
    text += "on kubernetis.";
    const std::vector<std::string> words = { "Kubernetes", "Grafana", "Visual Studio Code" };
    EXPECT_EQ(correct_custom_words(text, words), expected);
}

TEST(CustomWordEntries, BuildsKeysFromTheWordsTokens)
{
    const std::vector<std::string> words = { "  Data Dog ", "", " \t ", "--", "Don't-Stop", "iPhone" };
    // Each row gives the key with spaces, the key without them, the trimmed word and the token
    // count. Blank words are dropped and the rest keep their order. 'Don't-Stop' is a single
    // token, since its joiners stand between letters, so both its keys are 'dontstop'.
    const std::vector<CustomWordEntry> expected = {
        { "data dog", "datadog", "Data Dog", 2 },
        { "dontstop", "dontstop", "Don't-Stop", 1 },
        { "iphone", "iphone", "iPhone", 1 },
    };
    EXPECT_EQ(custom_word_entries(words), expected);
}

TEST(WordSpans, KeepsJoinersOnlyBetweenWordCharacters)
{
    struct Case {
        std::string_view text;
        std::vector<WordSpan> spans;
    };
    const Case cases[] = {
        { "don't stop", { { 0, 5 }, { 6, 10 } } },
        { "'quoted' -x- e-mail", { { 1, 7 }, { 10, 11 }, { 13, 19 } } },
        { "a--b a'-b", { { 0, 1 }, { 3, 4 }, { 5, 6 }, { 8, 9 } } },
        { "it\u2019s", { { 0, 6 } } },
        { "3.5 x\u00b2", { { 0, 1 }, { 2, 3 }, { 4, 7 } } },
        { "nai\u0308ve \U0001F600 caf\u00e9", { { 0, 7 }, { 13, 18 } } },
        { "\u0623\u064e\u062d\u0652\u0645\u064e\u062f\u060c \u0646\u0639\u0645", { { 0, 14 }, { 17, 23 } } },
        { "", {} },
        { " ,;", {} },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(word_spans(c.text), c.spans);
    }
}

TEST(MatchKey, FoldsCaseMarksAndLetterVariants)
{
    struct Case {
        std::string_view token;
        std::string_view key;
    };
    constexpr Case cases[] = {
        { "Don't", "dont" },
        { "E-Mail", "email" },
        { "it\u2019s", "its" },
        { "\u00c9COLE", "\u00e9cole" },
        { "nai\u0308ve", "naive" },
        // Full lowercase mapping: one capital may give two characters.
        { "\u0130stanbul", "i\u0307stanbul" },
        { "\u03a3\u0391\u03a3", "\u03c3\u03b1\u03c3" },
        // Up to U+00BF only A-Z change.
        { "\u00b5\u00aa", "\u00b5\u00aa" },
        // Arabic: vowel marks, tatweel and dagger alef go; letter variants fold.
        { "\u0645\u064f\u062d\u064e\u0645\u0651\u064e\u062f", "\u0645\u062d\u0645\u062f" },
        { "\u0645\u0640\u0640\u0631\u062d\u0628\u0627", "\u0645\u0631\u062d\u0628\u0627" },
        { "\u0623\u0622\u0625\u0671", "\u0627\u0627\u0627\u0627" },
        { "\u0624\u0626\u0649\u0629", "\u0648\u064a\u064a\u0647" },
        { "\u0647\u0670\u0630\u0627", "\u0647\u0630\u0627" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.token);
        EXPECT_EQ(match_key(c.token), c.key);
    }
}

TEST(CasedWord, FollowsTheSpeakersCase)
{
    struct Case {
        std::string_view word;
        std::string_view span;
        std::string_view expected;
    };
    // Capitals throughout need at least two letters in the span: 'A1' has one and gives 'Ok', not
    // 'OK'. Hyphens and digits are not counted as letters. Uppercasing may lengthen the word, as
    // U+00DF becomes 'SS', and a word that starts with a digit has nothing to raise.
    constexpr Case cases[] = {
        { "Kafka", "KAFKE", "KAFKA" },
        { "Data Dog", "DATA-DOGG", "DATA DOG" },
        { "stra\u00dfe", "STRASE", "STRASSE" },
        { "Kafka", "Kafke", "Kafka" },
        { "kafka", "Kafke", "Kafka" },
        { "iPhone", "Iphones", "IPhone" },
        { "\u00e9clair", "Eclair", "\u00c9clair" },
        // One capital letter is a capitalised start, not shouting.
        { "x", "A", "X" },
        { "ok", "A1", "Ok" },
        { "iPhone", "iphones", "iPhone" },
        { "42nd", "Forty", "42nd" },
        { "Kafka", "k4FKA", "Kafka" },
        { "kafka", "123", "kafka" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.span);
        EXPECT_EQ(cased_word(c.word, c.span), c.expected);
    }
}

// The correction prunes windows it can prove will not reach the threshold. On texts
// built to sit near it (typos, joined and split words, separators, scripts), it must
// give exactly what the plain rule gives.
TEST(CorrectCustomWords, GivesTheRulesResultOnGeneratedTexts)
{
    const std::vector<std::string> vocabulary = {
        "kubernetes",
        "docker",
        "postgres",
        "grafana",
        "prometheus",
        "kafka",
        "iphone",
        "data",
        "dog",
        "visual",
        "studio",
        "code",
        "the",
        "we",
        "deploy",
        "on",
        "today",
        "and",
        "cluster",
        "node",
        "\u00e9cole",
        "stra\u00dfe",
        "\u043c\u043e\u0441\u043a\u0432\u0430",
        "\u0645\u062d\u0645\u062f",
        "ai",
        "qt",
        "\u65e5\u672c",
        "x2",
        "don't",
        "e-mail",
    };
    // Plain spaces fill four of the ten places, so most neighbouring words can form a window. The
    // comma and the full stop are the two that must keep a window from growing across them.
    const std::vector<std::string> separators = { " ", " ", " ", " ", "  ", ", ", " - ", "-", "\n", ". " };
    // A fixed seed gives the same texts on each run with the same standard library, so a failing
    // round can be repeated.
    std::mt19937 random(20240611);
    // Returns a reference into the list, which must not be empty, since size() - 1 would wrap
    // around.
    const auto pick = [&](const auto& list) -> const auto&
    {
        return list[std::uniform_int_distribution<std::size_t>(0, list.size() - 1)(random)];
    };
    // Makes at most one kind of edit, and one draw in six leaves the word alone. Working on code
    // points keeps the result valid UTF-8, where editing bytes could cut a letter in half.
    const auto mutate = [&](std::string word) {
        const std::u32string letters = U"abcdefghijklmnopqrstuvwxyz";
        std::u32string points = text::code_points(word);
        switch (std::uniform_int_distribution<int>(0, 5)(random)) {
        case 0:
            if (!points.empty())
                points[std::uniform_int_distribution<std::size_t>(0, points.size() - 1)(random)] = pick(letters);
            break;
        // The upper bound is size() itself, not size() - 1, so a letter can also be added at the
        // end.
        case 1:
            points.insert(points.begin() + std::uniform_int_distribution<std::ptrdiff_t>(0, points.size())(random),
                          pick(letters));
            break;
        // A single character is never erased, so this edit cannot leave an empty word.
        case 2:
            if (points.size() > 1)
                points.erase(points.begin()
                             + std::uniform_int_distribution<std::ptrdiff_t>(0, points.size() - 1)(random));
            break;
        case 3:
            for (auto& c : points)
                if (c >= U'a' && c <= U'z')
                    c -= 32;
            break;
        // Splits a word after its second character, 'docker' into 'do cker', to make windows that
        // have to be joined again.
        case 4:
            if (points.size() > 3)
                points.insert(points.begin() + 2, U' ');
            break;
        default: break;
        }
        return text::to_utf8(points);
    };

    int corrected = 0;
    for (int round = 0; round < 300; ++round) {
        std::vector<std::string> custom_words;
        const int count = std::uniform_int_distribution<int>(1, 12)(random);
        for (int k = 0; k < count; ++k) {
            // Words are drawn with repetition, so a list may hold duplicates. About one in four
            // gets a second word, which brings in entries of two tokens and windows of up to
            // three.
            std::string word = pick(vocabulary);
            if (std::uniform_int_distribution<int>(0, 3)(random) == 0)
                word += " " + pick(vocabulary);
            // About a third of the custom words are damaged as well, so near misses arise from
            // both sides and not only from the text.
            custom_words.push_back(std::uniform_int_distribution<int>(0, 2)(random) == 0 ? mutate(word) : word);
        }
        std::string text;
        const int length = std::uniform_int_distribution<int>(1, 40)(random);
        for (int k = 0; k < length; ++k) {
            text += mutate(pick(vocabulary));
            text += pick(separators);
        }
        SCOPED_TRACE(::testing::Message() << "round " << round << ": " << text);
        const std::string result = correct_custom_words(text, custom_words);
        // Stops at the first difference, so that the trace shows just the round and the text that
        // caused it.
        ASSERT_EQ(result, reference::correct_custom_words(text, custom_words));
        // Counts rounds whose text changed, not single replacements, so 300 is the most it can
        // reach.
        corrected += result != text ? 1 : 0;
    }
    // The generated texts must actually exercise replacements, not only pass through.
    EXPECT_GT(corrected, 100);
}

} // namespace
} // namespace tobrin::engine
