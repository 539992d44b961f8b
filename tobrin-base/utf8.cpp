#include "tobrin-base/utf8.h"

namespace tobrin::base {

DecodedChar decode_utf8(std::string_view text)
{
    if (text.empty())
        return { kIllFormed, 0 };
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char lead = byte(0);
    if (lead < 0x80)
        return { lead, 1 };
    std::size_t length;
    char32_t code_point;
    unsigned char low = 0x80, high = 0xBF; // the allowed range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code_point = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code_point = lead & 0x0F;
        if (lead == 0xE0)
            low = 0xA0; // overlong
        if (lead == 0xED)
            high = 0x9F; // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code_point = lead & 0x07;
        if (lead == 0xF0)
            low = 0x90; // overlong
        if (lead == 0xF4)
            high = 0x8F; // above U+10FFFF
    } else {
        // A continuation byte, C0, C1 or F5..FF: no well-formed sequence starts here.
        return { kIllFormed, 1 };
    }
    for (std::size_t i = 1; i < length; ++i) {
        // What was read so far could have begun a character: it is one maximal subpart.
        if (i >= text.size())
            return { kIllFormed, i };
        unsigned char next = byte(i);
        if (next < low || next > high)
            return { kIllFormed, i };
        code_point = (code_point << 6) | (next & 0x3F);
        low = 0x80;
        high = 0xBF;
    }
    return { code_point, length };
}

DecodedChar decode_last_utf8(std::string_view text)
{
    if (text.empty())
        return { kIllFormed, 0 };
    // Every byte of a sequence after its first is a continuation byte, so the last
    // part starts at the nearest byte that is not one, at most three bytes back. When
    // decoding from there does not end exactly at the end, the last byte is a stray
    // continuation byte: an ill-formed part of its own.
    std::size_t start = text.size() - 1;
    while (start > 0 && text.size() - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
        --start;
    DecodedChar last = decode_utf8(text.substr(start));
    if (last.size != text.size() - start)
        return { kIllFormed, 1 };
    return last;
}

void append_utf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c >= 0xD800 && c <= 0xDFFF) {
        out += kReplacementCharacter;
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c <= 0x10FFFF) {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out += kReplacementCharacter;
    }
}

std::size_t utf8_sequence_length(std::string_view text)
{
    DecodedChar decoded = decode_utf8(text);
    return decoded.well_formed() ? decoded.size : 0;
}

bool is_valid_utf8(std::string_view text)
{
    while (!text.empty()) {
        DecodedChar decoded = decode_utf8(text);
        if (!decoded.well_formed())
            return false;
        text.remove_prefix(decoded.size);
    }
    return true;
}

std::string utf8_lossy(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        DecodedChar decoded = decode_utf8(bytes);
        if (decoded.well_formed())
            out.append(bytes.substr(0, decoded.size));
        else
            out += kReplacementCharacter;
        bytes.remove_prefix(decoded.size);
    }
    return out;
}

} // namespace tobrin::base
