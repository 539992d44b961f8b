/*
 * Pins down how the texts of consecutive audio chunks become one text when a chunk may repeat the
 * end of the one before. The tests start with the whole join, then take its pieces: the key by
 * which two words count as equal, the comparison of a given number of words, the tail of a text
 * used as context, and the splitting into words. Most run a table of inputs and expected results,
 * and they share no state, so their order does not matter.
 */
#include "app/speech/chunk_join.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tobrin::app {
namespace {

std::vector<ChunkEntry> texts(std::initializer_list<const char*> chunks)
{
    std::vector<ChunkEntry> entries;
    for (const char* text : chunks)
        entries.emplace_back(ChunkText { text });
    return entries;
}

// The name only labels a failing case in the test output.
struct JoinCase {
    const char* name;
    std::vector<ChunkEntry> entries;
    std::string expected;
};

TEST(JoinChunkTexts, DropsWordsTheNextChunkHeardAgain)
{
    // The overlap limit is three words. "a b c d" then "b c d e" shares three, so the second chunk
    // adds just "e". In the next case four words repeat, and no shorter overlap fits either ("b c
    // d" against "a b c", "c d" against "a b", "d" against "a"), so everything is kept.
    const JoinCase cases[] = {
        { "two words repeated", texts({ "so we went to the", "to the market" }), "so we went to the market" },
        { "three words at most", texts({ "a b c d", "b c d e" }), "a b c d e" },
        { "four would be too many", texts({ "a b c d", "a b c d e" }), "a b c d a b c d e" },
        { "one word inside a sentence", texts({ "I said no", "no way" }), "I said no way" },
        // The speaker may well have said it twice after a sentence or a comma.
        { "one word after a full stop", texts({ "I said no.", "No way" }), "I said no. No way" },
        { "one word after a comma", texts({ "Hello,", "hello there" }), "Hello, hello there" },
        // A comma counts only for the single word: inside a longer overlap it matches.
        { "comma inside a longer overlap", texts({ "well Hello, world", "hello world again" }),
          "well Hello, world again" },
        { "case and punctuation ignored", texts({ "we met Anna", "anna!" }), "we met Anna" },
        { "a dash never matches", texts({ "wait -", "- what" }), "wait - - what" },
        { "white space collapsed", texts({ "  one\ttwo\n", " three  " }), "one two three" },
        { "an empty chunk adds nothing", texts({ "one", "", "two" }), "one two" },
        { "ellipsis ends a sentence", texts({ "and then\u2026", "Then we left" }), "and then\u2026 Then we left" },
        { "Arabic question mark", texts({ "\u0647\u0644 \u0623\u0646\u062a\u061f", "\u0623\u0646\u062a" }),
          "\u0647\u0644 \u0623\u0646\u062a\u061f \u0623\u0646\u062a" },
    };
    // EXPECT_EQ lets the loop go on after a mismatch, so one run reports every failing case. Skip
    // plays no part here, as no entry is a lost chunk.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(join_chunk_texts(c.entries, LostChunks::Skip), c.expected);
    }
}

TEST(JoinChunkTexts, LostChunksStandAsAMarkerOnlyWhenAskedFor)
{
    std::vector<ChunkEntry> entries;
    entries.emplace_back(ChunkText { "first part" });
    entries.emplace_back(ChunkNoSpeech {});
    entries.emplace_back(ChunkFailed { { 0.5f }, 30.0f });
    entries.emplace_back(ChunkText { "last part" });
    // The silent chunk leaves no trace in either mode; only the failed one can become a marker.
    EXPECT_EQ(join_chunk_texts(entries, LostChunks::Skip), "first part last part");
    EXPECT_EQ(join_chunk_texts(entries, LostChunks::Mark), "first part [\u2026] last part");
    // The marker is punctuation only: the next chunk's words never merge into it.
    entries.emplace_back(ChunkFailed {});
    entries.emplace_back(ChunkText { "[\u2026] end" });
    EXPECT_EQ(join_chunk_texts(entries, LostChunks::Mark), "first part [\u2026] last part [\u2026] [\u2026] end");
    EXPECT_EQ(join_chunk_texts({}, LostChunks::Mark), "");
}

TEST(WordMatchKey, KeepsLettersAndDigitsLowercased)
{
    struct Case {
        const char* word;
        const char* key;
    };
    // The last word is written as two literals because a hex escape takes in all hex digits after
    // it, and "a" and "b" are such digits.
    const Case cases[] = {
        { "Hello,", "hello" },
        { "\"Don't!\"", "dont" },
        { "COVID-19", "covid19" },
        { "\u00c9T\u00c9", "\u00e9t\u00e9" }, // É lowercases above U+00BF
        { "Stra\u00dfe", "stra\u00dfe" },
        { "\u0130stanbul", "i\u0307stanbul" }, // full mapping: two characters
        { "x\u00b2", "x\u00b2" },              // a superscript digit is numeric
        { "\u00aa\u00b5", "\u00aa\u00b5" },    // letters below U+00C0 stay as they are
        { "\u00bd", "\u00bd" },
        { "\u2014", "" },
        { "...", "" },
        { "\u0645\u0631\u062d\u0628\u0627\u060c", "\u0645\u0631\u062d\u0628\u0627" },
        { "\xff"
          "ab",
          "ab" }, // a stray byte is neither
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.word);
        EXPECT_EQ(word_match_key(c.word), c.key);
    }
}

TEST(WordsOverlap, ComparesTheLastJoinedWordsWithTheFirstNewOnes)
{
    // With a count of 2, "to the" is compared with "to The" and matches by key, ignoring case.
    // With 3, "went to the" meets "to The shop" and fails. A match at one count therefore says
    // nothing about another.
    std::vector<std::string_view> joined { "we", "went", "to", "the" };
    std::vector<std::string_view> next { "to", "The", "shop" };
    EXPECT_TRUE(words_overlap(joined, next, 2));
    EXPECT_FALSE(words_overlap(joined, next, 1)); // "the" against "to"
    EXPECT_FALSE(words_overlap(joined, next, 3));
    EXPECT_FALSE(words_overlap(joined, next, 0));
    EXPECT_FALSE(words_overlap(joined, next, 5)); // more than either list holds
    std::vector<std::string_view> marks { "-", "-" };
    EXPECT_FALSE(words_overlap(marks, marks, 2)); // empty keys never match
}

TEST(ContextTail, IsTheLastUnfinishedSentence)
{
    // Holds its own strings because the last case is put together at run time.
    struct Case {
        std::string text;
        std::optional<std::string> tail;
    };
    std::string long_sentence;
    std::string last_thirty;
    // Builds w1 to w35 but expects only w6 to w35, which sets the limit at the last thirty words.
    // The long text ends in a blank, the expected one does not.
    for (int i = 1; i <= 35; ++i) {
        long_sentence += fmt::format("w{} ", i);
        if (i > 5)
            last_thirty += fmt::format("{}w{}", i > 6 ? " " : "", i);
    }
    // A closed last sentence still counts, without its end marks: "Hello." gives "Hello". With
    // only a stray mark after it, as in "Stop. .", the result is none and not the sentence before.
    const Case cases[] = {
        { "One. Two three! Four five?", "Four five" },
        { "Hello.", "Hello" },
        { "  trailing blanks \n", "trailing blanks" },
        { "It ends here?!\u2026 ", "It ends here" },
        { "Done. And then", "And then" },
        { "", std::nullopt },
        { " . ! ? ", std::nullopt },
        { "Stop. .", std::nullopt },
        { "First.\u3002Second part", "Second part" },
        { "Before. " + long_sentence, last_thirty },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(context_tail(c.text), c.tail);
    }
}

TEST(SplitWords, SplitsAtUnicodeWhiteSpace)
{
    using Words = std::vector<std::string_view>;
    // The two blanks before "d" yield no empty word. The parentheses keep the commas in the braces
    // from splitting the macro's arguments.
    EXPECT_EQ(split_words("a\u00a0b\u3000c  d\n"), (Words { "a", "b", "c", "d" }));
    EXPECT_EQ(split_words(" \t "), Words {});
    EXPECT_EQ(join_words(Words {}), "");
}

} // namespace
} // namespace tobrin::app
