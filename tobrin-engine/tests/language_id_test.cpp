/*
 * Checks how a language code is settled for a piece of text, first with a fake identifier and then
 * with real CLD2. The fake returns a preset guess and records its calls, which shows when
 * identification is skipped and which codes it is limited to. The checks run in stages: too few
 * letters end the search, a single usable spoken language is answered at once, and otherwise the
 * identifier's guess must be confident enough. The CLD2 tests omit the identifier argument and
 * check whole sentences, restricted lists, noise and damaged input.
 */
#include "tobrin-engine/language_id.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tobrin::engine {
namespace {

// Answers what it is told and remembers what it was asked.
class FakeIdentifier final : public LanguageIdentifier {
public:
    explicit FakeIdentifier(std::optional<LanguageGuess> answer)
        : m_answer(answer)
    {
    }

    std::optional<LanguageGuess> identify(std::string_view, std::span<const std::string_view> allowed) const override
    {
        ++calls;
        // Only the views are copied, not the characters, so the strings they point to must still
        // be alive when a test compares them. The members are mutable because identify is const.
        last_allowed.assign(allowed.begin(), allowed.end());
        return m_answer;
    }

    mutable int calls { 0 };
    mutable std::vector<std::string_view> last_allowed;

private:
    std::optional<LanguageGuess> m_answer;
};

using Codes = std::vector<std::string>;

TEST(DetectTextLanguage, OneSpokenLanguageNeedsOnlyLetters)
{
    FakeIdentifier identifier(LanguageGuess { "en", 0.99 });
    // Two letters are too few even when only one language is possible; the four of \"okay\" are
    // enough, and the single language is then returned without a guess.
    EXPECT_EQ(detect_text_language("ok", Codes { "ar" }, identifier), std::nullopt);
    EXPECT_EQ(detect_text_language("okay", Codes { "ar" }, identifier), "ar");
    // Entries that are not one of the codes do not count as languages.
    EXPECT_EQ(detect_text_language("okay", Codes { "ar", "yue", "EN", "e" }, identifier), "ar");
    // The fake would have said \"en\", so the count of 0 confirms that the answers above came from
    // the spoken list.
    EXPECT_EQ(identifier.calls, 0);
}

TEST(DetectTextLanguage, BuildsTheAllowedListInTheIdentifiersOrder)
{
    struct Case {
        Codes spoken;
        std::vector<std::string_view> allowed;
    };
    // Unknown codes and duplicates are dropped and the user's order is not kept: de, en, xx, en
    // becomes en, de. An empty allowed list means no restriction, not that nothing is allowed.
    const Case cases[] = {
        { {}, {} },
        // Nothing usable: every language may be answered.
        { { "yue", "EN" }, {} },
        { { "de", "en", "xx", "en" }, { "en", "de" } },
        { { "cy", "eo", "ak" }, { "eo", "ak", "cy" } },
    };
    for (const auto& c : cases) {
        FakeIdentifier identifier(LanguageGuess { "en", 0.9 });
        // The guess is returned as it is, even in the last case, where \"en\" is not among the
        // allowed eo, ak and cy. Keeping to the list is therefore the identifier's job, not that
        // of the caller.
        EXPECT_EQ(detect_text_language("a whole sentence", c.spoken, identifier), "en");
        EXPECT_EQ(identifier.calls, 1);
        EXPECT_EQ(identifier.last_allowed, c.allowed);
    }
}

TEST(DetectTextLanguage, NeedsThreeLettersAndEnoughConfidence)
{
    struct Case {
        std::string_view text;
        std::optional<LanguageGuess> answer;
        std::optional<std::string> expected;
        int calls;
    };
    // The letter limit is counted in characters, not bytes: two Japanese characters take six bytes
    // and still fail, while three pass. The confidence limit is inclusive, since 0.3 is accepted
    // and 0.29 is not. The calls column tells a text stopped before identification (0) from a
    // guess that was turned down (1).
    const Case cases[] = {
        { "12345 !!! 3.14", LanguageGuess { "en", 0.9 }, std::nullopt, 0 },
        { "a1 b2", LanguageGuess { "en", 0.9 }, std::nullopt, 0 },
        { "\u65e5\u672c", LanguageGuess { "ja", 0.9 }, std::nullopt, 0 },
        { "\u65e5\u672c\u8a9e", LanguageGuess { "ja", 0.9 }, "ja", 1 },
        { "\u00aa\u00b5x", LanguageGuess { "en", 0.9 }, "en", 1 },
        { "a real sentence", LanguageGuess { "en", 0.29 }, std::nullopt, 1 },
        { "a real sentence", LanguageGuess { "en", 0.3 }, "en", 1 },
        { "a real sentence", std::nullopt, std::nullopt, 1 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        FakeIdentifier identifier(c.answer);
        EXPECT_EQ(detect_text_language(c.text, Codes { "en", "ja" }, identifier), c.expected);
        EXPECT_EQ(identifier.calls, c.calls);
    }
}

TEST(LetterCount, CountsLettersOfEveryScript)
{
    EXPECT_EQ(letter_count("Hi, 42 \u00e9t\u00e9s!"), 6u);
    EXPECT_EQ(letter_count("\u0645\u0631\u062d\u0628\u0627 \U0001F600"), 5u);
    EXPECT_EQ(letter_count("\u00a9\u00b2 \xFF\xC3"), 0u);
}

// Real CLD2 on real sentences.
TEST(DetectTextLanguageWithCld2, NamesTheLanguageOfSentences)
{
    struct Case {
        std::string_view text;
        std::string_view code;
    };
    constexpr Case cases[] = {
        { "We went to the store yesterday and bought some bread.", "en" },
        { "Hola, \u00bfc\u00f3mo est\u00e1s? Me llamo Juan y vivo en Madrid.", "es" },
        { "Bonjour, je voudrais un caf\u00e9 s'il vous pla\u00eet.", "fr" },
        { "Ich habe heute keine Zeit, weil ich arbeiten muss.", "de" },
        { "Grazie mille per il tuo aiuto, ci vediamo domani.", "it" },
        { "Dzi\u0119kuj\u0119 bardzo za pomoc, do zobaczenia jutro.", "pl" },
        { "\u041f\u0440\u0438\u0432\u0435\u0442, \u043a\u0430\u043a \u0434\u0435\u043b\u0430? \u0412\u0441\u0451 "
          "\u0445\u043e\u0440\u043e\u0448\u043e.",
          "ru" },
        { "\u0645\u0631\u062d\u0628\u0627 \u0643\u064a\u0641 \u062d\u0627\u0644\u0643 "
          "\u0627\u0644\u064a\u0648\u0645\u061f \u0623\u0646\u0627 \u0628\u062e\u064a\u0631 \u0634\u0643\u0631\u0627",
          "ar" },
        { "\u79c1\u306f\u6bce\u65e5\u65e5\u672c\u8a9e\u3092\u52c9\u5f37\u3057\u3066\u3044\u307e\u3059\u3002", "ja" },
        // CLD2's own codes for these differ from ours.
        { "\u4eca\u5929\u5929\u6c23\u5f88\u597d\uff0c\u6211\u5011\u53bb\u516c\u5712\u6563\u6b65\u5427\u3002", "zh" },
        { "\u4eca\u5929\u5929\u6c14\u5f88\u597d\uff0c\u6211\u4eec\u53bb\u516c\u56ed\u6563\u6b65\u5427\u3002", "zh" },
        { "\u05e9\u05dc\u05d5\u05dd, \u05de\u05d4 \u05e9\u05dc\u05d5\u05de\u05da \u05d4\u05d9\u05d5\u05dd? "
          "\u05d0\u05e0\u05d9 \u05d1\u05e1\u05d3\u05e8 \u05d2\u05de\u05d5\u05e8.",
          "he" },
        { "Jeg har ikke tid i dag fordi jeg m\u00e5 jobbe.", "nb" },
        { "Aku arep lunga menyang pasar saiki karo ibu", "jv" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The empty list lets any language be answered, so the code comes from the text alone.
        // Traditional and simplified Chinese must both end up as plain \"zh\".
        EXPECT_EQ(detect_text_language(c.text, Codes {}), c.code);
    }
}

TEST(DetectTextLanguageWithCld2, StaysWithinTheSpokenLanguages)
{
    // With two usable codes the single-language shortcut does not apply, so these answers come
    // from identification.
    const Codes english_arabic = { "en", "ar" };
    EXPECT_EQ(detect_text_language("We went to the store yesterday and bought some bread.", english_arabic), "en");
    EXPECT_EQ(detect_text_language("\u0645\u0631\u062d\u0628\u0627 \u0643\u064a\u0641 \u062d\u0627\u0644\u0643 "
                                   "\u0627\u0644\u064a\u0648\u0645\u061f",
                                   english_arabic),
              "ar");
    // A language the user does not speak is not answered.
    EXPECT_EQ(detect_text_language("Bonjour, je voudrais un caf\u00e9 s'il vous pla\u00eet.", english_arabic),
              std::nullopt);
    // Among the user's languages a short phrase leans to them.
    EXPECT_EQ(detect_text_language("Grazie mille", Codes { "it", "en" }), "it");
}

TEST(DetectTextLanguageWithCld2, GivesNoLanguageForNoise)
{
    // This text has no letters and stops at the letter count, whereas the next has twelve and has
    // to be rejected by the identification itself.
    EXPECT_EQ(detect_text_language("12345 !!! 3.14", Codes {}), std::nullopt);
    EXPECT_EQ(detect_text_language("asdf qwer zxcv", Codes {}), std::nullopt);
    EXPECT_EQ(detect_text_language("", Codes { "en", "de" }), std::nullopt);
}

// The space after each hex escape has to stay: a hex escape takes in every hex digit that follows,
// so \\x01 would swallow the a of \"and\" and \\xC3 the b of \"bread\".
TEST(DetectTextLanguageWithCld2, ReadsTextWithBrokenBytesAndControls)
{
    // CLD2 alone refuses a whole text over one bad byte.
    EXPECT_EQ(detect_text_language("We went to the store \xFF yesterday\x01 and bought some \xC3 bread.", Codes {}),
              "en");
    // Markup is text here, not HTML to skip.
    EXPECT_EQ(detect_text_language("<b>Ich habe heute keine Zeit, weil ich arbeiten muss.</b>", Codes {}), "de");
}

} // namespace
} // namespace tobrin::engine
