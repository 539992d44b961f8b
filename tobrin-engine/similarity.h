#pragma once

// String similarity over Unicode code points, as custom-word correction scores it.

#include <cstddef>
#include <string_view>

namespace tobrin::engine {

// Jaro similarity: matches within the window max(|a|, |b|) / 2 - 1, half the
// out-of-order matches (rounded down) as transpositions. 1 for two empty texts,
// 0 when only one is empty.
double jaro(std::u32string_view a, std::u32string_view b);

// Jaro-Winkler: the Jaro similarity raised by 0.1 per character of common prefix (at
// most 4) times the distance to 1, only when the Jaro similarity is above 0.7.
double jaro_winkler(std::u32string_view a, std::u32string_view b);

// Edit distance with unit cost insertions, deletions and substitutions.
std::size_t levenshtein(std::u32string_view a, std::u32string_view b);

// 1 - levenshtein / length of the longer text; 1 for two empty texts.
double normalized_levenshtein(std::u32string_view a, std::u32string_view b);

// The mean of jaro_winkler and normalized_levenshtein: the score custom words are
// matched by. Between 0 and 1.
double text_similarity(std::u32string_view a, std::u32string_view b);

} // namespace tobrin::engine
