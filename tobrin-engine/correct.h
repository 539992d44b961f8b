#pragma once

// Correcting a transcribed text against the user's own words (names, technical terms):
// places whose letters come close to a custom word are replaced by it.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tobrin::engine {

inline constexpr double kCustomWordThreshold = 0.8;
// A window of several tokens must beat each one-token-shorter window by this much.
inline constexpr double kMultiWordMargin = 0.05;
// Shorter custom words ('AI', 'Qt') are only ever matched exactly.
inline constexpr std::size_t kMinFuzzyKeyLength = 3;

// A token of a text as a byte range [start, end).
struct WordSpan {
    std::size_t start;
    std::size_t end;

    bool operator==(const WordSpan&) const = default;
};

// The tokens of `text` in order: runs of word characters (letters, digits, numbers and
// the combining marks of Latin and Arabic), where an apostrophe, hyphen or U+2019
// between two word characters stays inside the token ('don't', 'e-mail').
std::vector<WordSpan> word_spans(std::string_view text);

// The form tokens are compared in: lowercase, without vowel marks, apostrophes and
// hyphens, with the common Arabic letter variants folded together.
std::string match_key(std::string_view token);

struct CustomWordEntry {
    std::string spaced_key; // the tokens' keys joined by one space
    std::string joined_key; // the tokens' keys joined by nothing
    std::string word;       // the custom word trimmed, as the user wrote it
    std::size_t token_count { 0 };

    bool operator==(const CustomWordEntry&) const = default;
};

// One entry per usable custom word, in list order; empty words and words without a
// token give none.
std::vector<CustomWordEntry> custom_word_entries(std::span<const std::string> custom_words);

// `word` in the case the speaker used for `span`: all capitals stay all capitals, a
// capitalised start stays capitalised, otherwise the word as the user wrote it.
std::string cased_word(std::string_view word, std::string_view span);

// `text` with every place that matches a custom word replaced by that word. Places
// already equal to a custom word (ignoring case and marks) keep their own spelling.
std::string correct_custom_words(std::string_view text, std::span<const std::string> custom_words);

} // namespace tobrin::engine
