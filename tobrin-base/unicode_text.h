#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tobrin::base {

struct DecodedChar {
    char32_t code_point { 0 };
    std::size_t length { 0 };   // 0: `text` does not start with a well-formed sequence
};

// The character at the start of `text`.
DecodedChar decode_utf8(std::string_view text);

void append_utf8(std::string& out, char32_t);

// Length of the well-formed UTF-8 sequence at the start of `text` (1 to 4), or 0 when
// it does not start with one: overlong forms, surrogates and code points above
// U+10FFFF are not well formed.
std::size_t utf8_sequence_length(std::string_view text);

bool is_valid_utf8(std::string_view text);

// The characters with the Unicode White_Space property.
bool is_unicode_white_space(char32_t);

// Maximal runs of characters that are not white space. A byte that is not UTF-8 counts
// as a character that is not white space.
std::uint64_t count_words(std::string_view text);

// `text` without Unicode white space at either end.
std::string_view trim_unicode_white_space(std::string_view text);

// `bytes` with every byte that does not begin a well-formed UTF-8 sequence replaced by
// U+FFFD.
std::string utf8_lossy(std::string_view bytes);

} // namespace tobrin::base
