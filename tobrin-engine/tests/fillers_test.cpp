#include "tobrin-engine/fillers.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace tobrin::engine {
namespace {

struct FillerCase {
    std::string_view input;
    std::optional<std::string_view> language;
    std::string_view expected;
};

void expect_cases(std::initializer_list<FillerCase> cases)
{
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "'" << c.input << "' in " << c.language.value_or("(none)"));
        EXPECT_EQ(remove_fillers(c.input, c.language), c.expected);
    }
}

TEST(RemoveFillers, RepairsPunctuationAndCapitals)
{
    expect_cases({
        { "Um, so we went there, uh, yesterday.", "en", "So we went there, yesterday." },
        { "We went there um.", "en", "We went there." },
        { "We went there um. then home", "en", "We went there. Then home" },
        { "It was... um, fine", "en", "It was... fine" },
        { "(um) hello", "en", "(hello" },
        // A filler ending a sentence gives its full stop to the word before, after
        // taking off the comma that word carried.
        { "I see, um. Right", "en", "I see. Right" },
        { "Wait\u2014 uh? okay", "en", "Wait? Okay" },
        // The word before already ends its sentence: the mark is not doubled.
        { "Done. Um. next", "en", "Done. Next" },
        // An ellipsis keeps the sentence going unless it had already ended.
        { "so um\u2026 then", "en", "so\u2026 then" },
        { "Done. Um\u2026 then", "en", "Done. Then" },
        // Nothing to give a sentence end to: it is lost.
        { "um. hello", "en", "hello" },
        { "Um. hello", "en", "Hello" },
        // The flag capitalises the first letter, past opening marks, and only a
        // lowercase one; a word without letters is left alone.
        { "Um \"quoted\" words", "en", "\"Quoted\" words" },
        { "Um 42 apples", "en", "42 apples" },
        { "Um \u00e9t\u00e9 chaud", "en", "\u00c9t\u00e9 chaud" },
        // Full uppercase mapping: one letter may become two.
        { "Um \u00dfo", "en", "SSo" },
        { "uh", "en", "" },
        { "", "en", "" },
    });
}

TEST(RemoveFillers, EnglishFormsDependOnTheLanguage)
{
    expect_cases({
        { "We went there um.", "de", "We went there um." },
        { "We went there um.", std::nullopt, "We went there um." },
        { "a er b", "en", "a b" },
        { "a er b", "fr", "a er b" },
        { "a err b", "en", "a err b" },
        { "a eer b", "en", "a eer b" },
        { "a ahh b", "en", "a b" },
        { "a ahh b", "es", "a ahh b" },
        { "a hmm b", "es", "a b" },
        { "a umm b", "es", "a b" },
        { "a ummmm b", "es", "a b" },
        { "a hm b", "es", "a hm b" },
        { "a hm b", "EN", "a b" },
        { "a um b", "eng", "a um b" },
        { "a uh b", "es", "a b" },
        { "a uhm b", "es", "a b" },
        { "a erm b", "es", "a b" },
        { "a uhhh b", "es", "a b" },
        // Shouted capitals are words (acronyms), a capital start is not.
        { "UM ER Um", "en", "UM ER" },
        // Anything beyond the forms stays: digits, other letters.
        { "um2 umbrella hum", "en", "um2 umbrella hum" },
    });
}

TEST(RemoveFillers, ArabicForms)
{
    expect_cases({
        { "\u0627\u0645\u0645 \u0646\u0639\u0645", std::nullopt, "\u0646\u0639\u0645" },        // امم نعم
        { "\u0627\u0647 \u0646\u0639\u0645", std::nullopt, "\u0646\u0639\u0645" },              // اه نعم
        { "\u0622\u0647 \u0646\u0639\u0645", std::nullopt, "\u0646\u0639\u0645" },              // آه
        { "\u0627\u0645 \u0646\u0639\u0645", std::nullopt, "\u0627\u0645 \u0646\u0639\u0645" }, // ام stays
        { "\u0625\u0645\u0645 \u0646\u0639\u0645", std::nullopt, "\u0646\u0639\u0645" },        // إمم
        { "\u0623\u0645\u0645 \u0646\u0639\u0645", std::nullopt, "\u0623\u0645\u0645 \u0646\u0639\u0645" }, // أمم stays
        { "\u0623\u0645\u0645\u0645 \u0646\u0639\u0645", std::nullopt, "\u0646\u0639\u0645" },              // أممم
        { "\u0647\u0645\u0645\u0645\u0645 \u0646\u0639\u0645", std::nullopt, "\u0646\u0639\u0645" }, // همممم
        { "\u0647\u0645 \u0646\u0639\u0645", std::nullopt, "\u0647\u0645 \u0646\u0639\u0645" },      // هم stays
        { "\u0647\u0645\u0645 \u0646\u0639\u0645", std::nullopt, "\u0647\u0645\u0645 \u0646\u0639\u0645" }, // همم stays
        { "\u0645\u0645\u0645 \u0646\u0639\u0645", std::nullopt, "\u0646\u0639\u0645" },                    // ممم
        { "\u0645\u0645 \u0646\u0639\u0645", std::nullopt, "\u0645\u0645 \u0646\u0639\u0645" }, // مم stays
        { "\u0627\u0627 \u0646\u0639\u0645", std::nullopt, "\u0646\u0639\u0645" },              // اا
        // Vowel marks and the tatweel do not hide a filler.
        { "\u0627\u064e\u0640\u0645\u0645 \u0646\u0639\u0645", std::nullopt, "\u0646\u0639\u0645" },
        // The Arabic question mark ends the sentence for the word before.
        { "\u0647\u0644 \u0630\u0647\u0628\u062a\u060c \u0627\u0645\u0645\u061f", std::nullopt,
          "\u0647\u0644 \u0630\u0647\u0628\u062a\u061f" },
    });
}

TEST(RemoveFillers, RejoinsWithSingleSpaces)
{
    expect_cases({
        { "  first line\nsecond\t\tline  ", "en", "first line second line" },
        { "no fillers here", "en", "no fillers here" },
        { "a\u00a0b\u2003c", std::nullopt, "a b c" },
        // A token made only of marks is a word of its own.
        { "wait ... um ... go", "en", "wait ... ... go" },
        // Emoji and other scripts pass through untouched.
        { "\U0001F600 um \u65e5\u672c", "en", "\U0001F600 \u65e5\u672c" },
    });
}

TEST(RemoveFillers, KeepsBrokenBytes)
{
    // A recognizer may cut a multi-byte character in two; the bytes stay as they were.
    const std::string broken = "caf\xC3 um ok\xE2\x80";
    EXPECT_EQ(remove_fillers(broken, "en"), "caf\xC3 ok\xE2\x80");
}

TEST(CharRuns, CountsRepeatedCharacters)
{
    EXPECT_EQ(char_runs("hmmm"), (std::vector<CharRun> { { U'h', 1 }, { U'm', 3 } }));
    EXPECT_EQ(char_runs("\u0647\u0645\u0645"), (std::vector<CharRun> { { U'\u0647', 1 }, { U'\u0645', 2 } }));
    EXPECT_EQ(char_runs("abab"), (std::vector<CharRun> { { U'a', 1 }, { U'b', 1 }, { U'a', 1 }, { U'b', 1 } }));
    EXPECT_TRUE(char_runs("").empty());
}

} // namespace
} // namespace tobrin::engine
