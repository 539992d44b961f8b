#pragma once

// The one UTF-8 decoder and encoder of Tobrin. Text reaches us from recognizers that
// cut characters in two, from servers, from file names: every function here accepts
// any bytes.
//
// Lossy policy: an ill-formed part is replaced by one U+FFFD per maximal subpart, as
// Unicode recommends. A maximal subpart is the longest start of a well-formed
// sequence that is not complete ("\xE2\x82" before "z"), or else one byte ("\xC0",
// "\x80", "\xFF"). Every component that shows or stores decoded text uses this one
// policy, so one broken name reads the same everywhere.

#include <cstddef>
#include <string>
#include <string_view>

namespace tobrin::base {

// U+FFFD REPLACEMENT CHARACTER in UTF-8.
inline constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

// What decoding gives for an ill-formed part. It is no character at all: no property
// holds for it (not white space, not a letter), and appending it writes U+FFFD.
inline constexpr char32_t kIllFormed = 0xFFFFFFFF;

struct DecodedChar {
    char32_t code_point { 0 }; // kIllFormed for an ill-formed part
    std::size_t size { 0 };    // bytes read: 1 to 4, 0 only for an empty text

    bool well_formed() const { return code_point != kIllFormed; }
};

// The character at the start of `text`, or its maximal ill-formed subpart.
DecodedChar decode_utf8(std::string_view text);

// Decodes the character at `pos` (which must be inside `text`) and moves `pos` past it
// or past the maximal ill-formed subpart there, so every byte is visited once.
inline char32_t next_code_point(std::string_view text, std::size_t& pos)
{
    // Most of what the text steps read is ASCII: skip the call for it.
    if (static_cast<unsigned char>(text[pos]) < 0x80)
        return static_cast<unsigned char>(text[pos++]);
    DecodedChar decoded = decode_utf8(text.substr(pos));
    pos += decoded.size;
    return decoded.code_point;
}

// The last character of `text`, or kIllFormed when `text` does not end with a
// well-formed sequence (or is empty).
DecodedChar decode_last_utf8(std::string_view text);

// Writes U+FFFD for anything that is not a Unicode scalar value (a surrogate, a value
// above U+10FFFF, kIllFormed).
void append_utf8(std::string& out, char32_t);

// Length of the well-formed UTF-8 sequence at the start of `text` (1 to 4), or 0 when
// it does not start with one: overlong forms, surrogates and code points above
// U+10FFFF are not well formed.
std::size_t utf8_sequence_length(std::string_view text);

bool is_valid_utf8(std::string_view text);

// `bytes` with each maximal ill-formed subpart replaced by one U+FFFD.
std::string utf8_lossy(std::string_view bytes);

} // namespace tobrin::base
