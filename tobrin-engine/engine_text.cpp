#include "tobrin-engine/engine_text.h"

#include <unicode/ustring.h>
#include <unicode/utypes.h>

#include <algorithm>
#include <vector>

namespace tobrin::engine {

namespace {

// The code point at `pos` and its length in bytes; a byte that starts no valid
// sequence is returned as itself with length 1 (it is never white space).
std::pair<char32_t, std::size_t> decode_at(std::string_view text, std::size_t pos)
{
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char lead = byte(pos);
    std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
    if (length == 0 || pos + length > text.size())
        return { 0xFFFFFFFF, 1 };
    char32_t value = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        unsigned char next = byte(pos + i);
        if ((next & 0xC0) != 0x80)
            return { 0xFFFFFFFF, 1 };
        value = (value << 6) | (next & 0x3F);
    }
    return { value, length };
}

std::vector<std::string_view> split_at_white_space(std::string_view text)
{
    std::vector<std::string_view> words;
    std::size_t start = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        auto [code_point, length] = decode_at(text, pos);
        if (is_unicode_white_space(code_point)) {
            if (pos > start)
                words.push_back(text.substr(start, pos - start));
            start = pos + length;
        }
        pos += length;
    }
    if (pos > start)
        words.push_back(text.substr(start));
    return words;
}

bool is_ascii_lower(char c) { return c >= 'a' && c <= 'z'; }
bool is_ascii_letter(char c) { return is_ascii_lower(c) || (c >= 'A' && c <= 'Z'); }

// Full Unicode lower-casing (one character may become several, as İ does).
std::string lowercase(std::string_view word)
{
    UErrorCode status = U_ZERO_ERROR;
    std::vector<UChar> utf16(word.size() + 1);
    int32_t utf16_length = 0;
    u_strFromUTF8Lenient(utf16.data(), static_cast<int32_t>(utf16.size()), &utf16_length, word.data(),
                         static_cast<int32_t>(word.size()), &status);
    if (U_FAILURE(status))
        return std::string(word);
    std::vector<UChar> lowered(static_cast<std::size_t>(utf16_length) * 3 + 1);
    status = U_ZERO_ERROR;
    int32_t lowered_length = u_strToLower(lowered.data(), static_cast<int32_t>(lowered.size()), utf16.data(),
                                          utf16_length, "", &status);
    if (U_FAILURE(status))
        return std::string(word);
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

} // namespace

bool is_unicode_white_space(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680
        || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F
        || c == 0x3000;
}

std::string_view trim_white_space(std::string_view text)
{
    std::size_t first = text.size();
    std::size_t end = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        auto [code_point, length] = decode_at(text, pos);
        if (!is_unicode_white_space(code_point)) {
            first = std::min(first, pos);
            end = pos + length;
        }
        pos += length;
    }
    return first < end ? text.substr(first, end - first) : std::string_view {};
}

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
