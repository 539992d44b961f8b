#include "tobrin-cloud/text.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace tobrin::cloud {
namespace {

// The code point starting at `at`, or a negative value for an ill-formed sequence;
// `at` moves past what was read either way.
UChar32 next_code_point(std::string_view text, std::size_t& at)
{
    int32_t offset = static_cast<int32_t>(at);
    UChar32 c = 0;
    U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), offset, static_cast<int32_t>(text.size()), c);
    at = static_cast<std::size_t>(offset);
    return c;
}

UChar32 previous_code_point(std::string_view text, std::size_t& end)
{
    int32_t offset = static_cast<int32_t>(end);
    UChar32 c = 0;
    U8_PREV(reinterpret_cast<const uint8_t*>(text.data()), 0, offset, c);
    end = static_cast<std::size_t>(offset);
    return c;
}

bool is_white_space(UChar32 c) { return c >= 0 && u_isUWhiteSpace(c); }

} // namespace

std::string_view trim_white_space(std::string_view text)
{
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t next = start;
        if (!is_white_space(next_code_point(text, next)))
            break;
        start = next;
    }
    std::size_t end = text.size();
    while (end > start) {
        std::size_t previous = end;
        if (!is_white_space(previous_code_point(text, previous)))
            break;
        end = previous;
    }
    return text.substr(start, end - start);
}

std::string to_valid_utf8(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    std::size_t at = 0;
    while (at < bytes.size()) {
        std::size_t start = at;
        if (next_code_point(bytes, at) < 0)
            out += "\xEF\xBF\xBD";
        else
            out.append(bytes.substr(start, at - start));
    }
    return out;
}

std::string to_lower_case(std::string_view text)
{
    icu::UnicodeString wide = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    wide.toLower(icu::Locale::getRoot());
    std::string out;
    wide.toUTF8String(out);
    return out;
}

std::string cut_to_characters(std::string_view text, std::size_t limit)
{
    std::size_t at = 0;
    std::size_t count = 0;
    while (at < text.size() && count < limit) {
        next_code_point(text, at);
        ++count;
    }
    if (at >= text.size())
        return std::string(text);
    std::string out(text.substr(0, at));
    out += "...";
    return out;
}

std::string encode_path_segment(std::string_view text)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'
            || c == '.' || c == '_' || c == '~';
        if (unreserved) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        }
    }
    return out;
}

} // namespace tobrin::cloud
