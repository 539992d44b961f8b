/*
 * Counts words and trims ends by decoding one UTF-8 character at a time; an ill-formed part
 * decodes to kIllFormed, which the white-space test does not match, so broken bytes count as word
 * text and stop the trimming.
 */
#include "tobrin-base/unicode_text.h"

#include "tobrin-base/utf8.h"

namespace tobrin::base {

bool is_unicode_white_space(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680
           || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::uint64_t count_words(std::string_view text)
{
    std::uint64_t words = 0;
    bool in_word = false;
    while (!text.empty()) {
        auto decoded = decode_utf8(text);
        bool space = is_unicode_white_space(decoded.code_point);
        // A word is counted at its first character, so two spaces between a and b still give 2.
        if (!space && !in_word)
            ++words;
        in_word = !space;
        text.remove_prefix(decoded.size);
    }
    return words;
}

std::string_view trim_unicode_white_space(std::string_view text)
{
    // Text of white space alone is used up here, and the second loop does not run.
    while (!text.empty()) {
        auto first = decode_utf8(text);
        if (!is_unicode_white_space(first.code_point))
            break;
        text.remove_prefix(first.size);
    }
    while (!text.empty()) {
        auto last = decode_last_utf8(text);
        if (!is_unicode_white_space(last.code_point))
            break;
        text.remove_suffix(last.size);
    }
    return text;
}

std::string trimmed(std::string_view text)
{
    return std::string(trim_unicode_white_space(text));
}

} // namespace tobrin::base
