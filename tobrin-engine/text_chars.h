#pragma once

// Character rules shared by the text steps of the engine: the Unicode properties the
// steps test, and full case mappings. Text is decoded with base::next_code_point
// (recognizers sometimes cut a multi-byte character in two): an ill-formed part
// gives base::kIllFormed, which has no property at all, and callers that copy byte
// ranges keep such bytes exactly as they were.

#include <cstddef>
#include <string>
#include <string_view>

namespace tobrin::engine::text {

bool is_alphabetic(char32_t); // Unicode Alphabetic
bool is_numeric(char32_t);    // general category Nd, Nl or No
bool is_uppercase(char32_t);  // Unicode Uppercase
bool is_lowercase(char32_t);  // Unicode Lowercase

// A letter: an ASCII letter, or an alphabetic character from U+00AA upwards.
inline bool is_letter(char32_t c)
{
    if (c < 0x80)
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    return c >= 0xAA && is_alphabetic(c);
}

// Uppercase as the text steps test it: A-Z, or an uppercase character from U+00C0 up.
inline bool is_upper_letter(char32_t c)
{
    if (c < 0x80)
        return c >= 'A' && c <= 'Z';
    return c >= 0xC0 && is_uppercase(c);
}

// Lowercase as the text steps test it: a-z, or a lowercase character from U+00AA up.
inline bool is_lower_letter(char32_t c)
{
    if (c < 0x80)
        return c >= 'a' && c <= 'z';
    return c >= 0xAA && is_lowercase(c);
}

// Full, context-free case mappings of one character (İ lowercases to two characters,
// ß uppercases to "SS"). base::kIllFormed maps to nothing.
void append_lowercase(std::u32string& out, char32_t);
void append_uppercase(std::u32string& out, char32_t);

// `text` with every well-formed character replaced by its full uppercase mapping;
// ill-formed bytes are kept as they are.
std::string to_uppercase(std::string_view text);

// The decoded characters of `text`, ill-formed parts as U+FFFD.
std::u32string code_points(std::string_view text);

std::string to_utf8(std::u32string_view text);

} // namespace tobrin::engine::text
