#pragma once

// Trimming for formats whose blanks are ASCII by definition (HTTP header fields, CSP
// directives, base64 text): only the bytes named are taken off, never a UTF-8 byte.

#include <string_view>

namespace tobrin::base {

inline constexpr std::string_view kAsciiBlanks = " \t\r\n";

constexpr std::string_view trim_ascii_start(std::string_view text, std::string_view blanks = kAsciiBlanks)
{
    auto first = text.find_first_not_of(blanks);
    return first == std::string_view::npos ? text.substr(text.size()) : text.substr(first);
}

constexpr std::string_view trim_ascii_end(std::string_view text, std::string_view blanks = kAsciiBlanks)
{
    auto last = text.find_last_not_of(blanks);
    return last == std::string_view::npos ? text.substr(0, 0) : text.substr(0, last + 1);
}

constexpr std::string_view trim_ascii(std::string_view text, std::string_view blanks = kAsciiBlanks)
{
    return trim_ascii_end(trim_ascii_start(text, blanks), blanks);
}

} // namespace tobrin::base
