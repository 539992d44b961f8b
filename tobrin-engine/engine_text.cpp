/*
 * Cleans recognizer text in three independent passes: white space collapsing, bracket removal and
 * recasing. The first and the last share one splitter, whose pieces are views into the caller's
 * text, so that text has to outlive them. Recasing judges a word by its ASCII letters alone, but
 * then lowers it with full Unicode rules through ICU. No state survives a call.
 */
#include "tobrin-engine/engine_text.h"

#include "tobrin-base/unicode_text.h"
#include "tobrin-base/utf8.h"

#include <unicode/ustring.h>
#include <unicode/utypes.h>

#include <algorithm>
#include <vector>

namespace tobrin::engine {

namespace {

std::vector<std::string_view> split_at_white_space(std::string_view text)
{
    std::vector<std::string_view> words;
    std::size_t start = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        auto decoded = base::decode_utf8(text.substr(pos));
        if (base::is_unicode_white_space(decoded.code_point)) {
            // Equal positions mean two separators in a row or one at the very start, so no empty
            // piece is stored. "a  b" gives "a" and "b": the second space only moves `start` on.
            if (pos > start)
                words.push_back(text.substr(start, pos - start));
            start = pos + decoded.size;
        }
        pos += decoded.size;
    }
    if (pos > start)
        words.push_back(text.substr(start));
    return words;
}

bool is_ascii_lower(char c)
{
    return c >= 'a' && c <= 'z';
}
bool is_ascii_letter(char c)
{
    return is_ascii_lower(c) || (c >= 'A' && c <= 'Z');
}

// Full Unicode lower-casing (one character may become several, as İ does) of text
// that is well-formed UTF-8.
std::string lowercase_well_formed(std::string_view word)
{
    UErrorCode status = U_ZERO_ERROR;
    // UTF-8 never needs more UTF-16 units than it has bytes, so this always fits; the extra unit
    // leaves room for the terminator.
    std::vector<UChar> utf16(word.size() + 1);
    int32_t utf16_length = 0;
    u_strFromUTF8(utf16.data(), static_cast<int32_t>(utf16.size()), &utf16_length, word.data(),
                  static_cast<int32_t>(word.size()), &status);
    if (U_FAILURE(status))
        return std::string(word);
    // Lowering can lengthen the text, as İ turns into i plus a combining dot. Should a buffer
    // still be too small, ICU reports a failure and the word is returned unchanged.
    std::vector<UChar> lowered(static_cast<std::size_t>(utf16_length) * 3 + 1);
    status = U_ZERO_ERROR;
    int32_t lowered_length = u_strToLower(lowered.data(), static_cast<int32_t>(lowered.size()), utf16.data(),
                                          utf16_length, "", &status);
    if (U_FAILURE(status))
        return std::string(word);
    // One UTF-16 unit takes at most three UTF-8 bytes, and a surrogate pair takes four for its two
    // units.
    std::string result(static_cast<std::size_t>(lowered_length) * 3 + 1, '\0');
    int32_t result_length = 0;
    status = U_ZERO_ERROR;
    u_strToUTF8(result.data(), static_cast<int32_t>(result.size()), &result_length, lowered.data(), lowered_length,
                &status);
    if (U_FAILURE(status))
        return std::string(word);
    result.resize(static_cast<std::size_t>(result_length));
    return result;
}

// The well-formed runs of `word` lowered, the bytes between them kept as they are.
// ICU's lenient conversion would guess at those bytes, and swallow the character
// after a stray one.
std::string lowercase(std::string_view word)
{
    std::string result;
    std::size_t run_start = 0;
    for (std::size_t pos = 0; pos < word.size();) {
        const std::size_t start = pos;
        if (base::next_code_point(word, pos) != base::kIllFormed)
            continue;
        // The pending run must be written before the bad bytes to keep the order. For AB, a stray
        // byte, CD this appends "ab", then the byte, and leaves CD for the call after the loop.
        result += lowercase_well_formed(word.substr(run_start, start - run_start));
        result += word.substr(start, pos - start);
        run_start = pos;
    }
    result += lowercase_well_formed(word.substr(run_start));
    return result;
}

} // namespace

std::string collapse_whitespace(std::string_view text)
{
    std::string result;
    result.reserve(text.size());
    for (std::string_view word : split_at_white_space(text)) {
        if (!result.empty())
            result += ' ';
        result += word;
    }
    return result;
}

std::string remove_bracketed(std::string_view text)
{
    std::string result;
    result.reserve(text.size());
    // Working on single bytes is enough, since an ASCII bracket never occurs inside a multi-byte
    // UTF-8 character. Spaces around a dropped part remain: "a (b [c) d] e" goes through depths 1,
    // 2, 1, 0 and gives "a  e" with two spaces.
    unsigned depth = 0;
    for (char c : text) {
        if (c == '(' || c == '[') {
            ++depth;
        } else if (c == ')' || c == ']') {
            if (depth > 0)
                --depth;
            else
                result += c;
        } else if (depth == 0) {
            result += c;
        }
    }
    return result;
}

std::string fix_letter_case(std::string_view text)
{
    std::string result;
    bool first = true;
    for (std::string_view piece : split_at_white_space(text)) {
        bool has_letter = false;
        bool has_lower = false;
        for (char c : piece) {
            has_letter = has_letter || is_ascii_letter(c);
            has_lower = has_lower || is_ascii_lower(c);
        }
        // One ASCII lowercase letter is enough to keep a word's casing, and so is having no ASCII
        // letter at all: "iPhone" and "42" pass unchanged, "HELLO" becomes "hello".
        std::string word = has_letter && !has_lower ? lowercase(piece) : std::string(piece);
        if (first) {
            if (!word.empty() && is_ascii_lower(word.front()))
                word.front() = static_cast<char>(word.front() - 'a' + 'A');
        } else if (word == "i" || word.starts_with("i'")) {
            word.front() = 'I';
        }
        if (!first)
            result += ' ';
        result += word;
        first = false;
    }
    return result;
}

} // namespace tobrin::engine
