#pragma once

// Removing hesitation words (um, uh, erm, امم ...) from a transcribed text.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tobrin::engine {

struct CharRun {
    char32_t character;
    std::size_t count;

    bool operator==(const CharRun&) const = default;
};

// The maximal runs of one repeated character, in order ("hmmm": h×1, m×3). Bytes that
// are not well-formed UTF-8 count as U+FFFD.
std::vector<CharRun> char_runs(std::string_view text);

// `text` without its filler words, with the punctuation and capital letters they
// carried moved to the neighbouring words, and the words joined by single spaces.
// Some short forms (er, ah, um, hm) are fillers only when `language` is English.
std::string remove_fillers(std::string_view text, std::optional<std::string_view> language);

} // namespace tobrin::engine
