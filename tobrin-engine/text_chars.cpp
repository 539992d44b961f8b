/*
 * Answers Unicode property questions and maps letter case for single code points through ICU, and
 * converts whole strings between UTF-8 and code points. Values above U+10FFFF have no property and
 * map to nothing. Case mapping has an ASCII shortcut; other characters pass through a small UTF-16
 * buffer that ICU reads and writes. The string functions step through the bytes with
 * base::next_code_point and differ in what becomes of ill-formed parts.
 */
#include "tobrin-engine/text_chars.h"

#include "tobrin-base/utf8.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <array>

namespace tobrin::engine::text {

namespace {

// Checks only the upper bound, which keeps out-of-range values away from the casts to ICU's signed
// UChar32.
bool is_scalar(char32_t c)
{
    return c <= 0x10FFFF;
}

// ICU's case functions work on UTF-16; one character maps to at most three.
using CaseFunction = int32_t (*)(UChar*, int32_t, const UChar*, int32_t, const char*, UErrorCode*);

// Maps one character by itself under the root locale (""), so neither neighbours nor the system
// language matter: Σ lowercases to σ even at the end of a word. If encoding or mapping fails, the
// character is appended unchanged.
void append_mapped(std::u32string& out, char32_t c, CaseFunction map)
{
    std::array<UChar, 2> source {};
    int32_t source_length = 0;
    UBool failed = false;
    U16_APPEND(source.data(), source_length, static_cast<int32_t>(source.size()), static_cast<UChar32>(c), failed);
    if (failed) {
        out.push_back(c);
        return;
    }
    std::array<UChar, 16> mapped {};
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = map(mapped.data(), static_cast<int32_t>(mapped.size()), source.data(), source_length, "",
                               &status);
    if (U_FAILURE(status)) {
        out.push_back(c);
        return;
    }
    for (int32_t i = 0; i < length;) {
        // U16_NEXT moves i itself and joins a surrogate pair into one code point.
        UChar32 m;
        U16_NEXT(mapped.data(), i, length, m);
        out.push_back(static_cast<char32_t>(m));
    }
}

} // namespace

bool is_alphabetic(char32_t c)
{
    return is_scalar(c) && u_isUAlphabetic(static_cast<UChar32>(c));
}

bool is_numeric(char32_t c)
{
    if (!is_scalar(c))
        return false;
    const auto type = u_charType(static_cast<UChar32>(c));
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

bool is_uppercase(char32_t c)
{
    return is_scalar(c) && u_isUUppercase(static_cast<UChar32>(c));
}

bool is_lowercase(char32_t c)
{
    return is_scalar(c) && u_isULowercase(static_cast<UChar32>(c));
}

void append_lowercase(std::u32string& out, char32_t c)
{
    if (c < 0x80) {
        out.push_back(c >= 'A' && c <= 'Z' ? c + 32 : c);
        return;
    }
    if (!is_scalar(c))
        return;
    append_mapped(out, c, u_strToLower);
}

void append_uppercase(std::u32string& out, char32_t c)
{
    if (c < 0x80) {
        out.push_back(c >= 'a' && c <= 'z' ? c - 32 : c);
        return;
    }
    if (!is_scalar(c))
        return;
    append_mapped(out, c, u_strToUpper);
}

std::string to_uppercase(std::string_view text)
{
    std::string out;
    // Only a first guess, since the result can outgrow the input: ŉ takes two bytes, its uppercase
    // ʼN three.
    out.reserve(text.size());
    std::u32string mapped;
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t start = pos;
        const char32_t c = base::next_code_point(text, pos);
        if (c == base::kIllFormed) {
            out.append(text.substr(start, pos - start));
            continue;
        }
        mapped.clear();
        append_uppercase(mapped, c);
        for (char32_t m : mapped)
            base::append_utf8(out, m);
    }
    return out;
}

std::u32string code_points(std::string_view text)
{
    std::u32string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        const char32_t c = base::next_code_point(text, pos);
        // The original bytes are lost here, so to_utf8 cannot restore ill-formed input.
        out.push_back(c == base::kIllFormed ? U'\uFFFD' : c);
    }
    return out;
}

std::string to_utf8(std::u32string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char32_t c : text)
        base::append_utf8(out, c);
    return out;
}

} // namespace tobrin::engine::text
