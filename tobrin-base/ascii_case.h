#pragma once

// Case rules for names that are ASCII by definition (file extensions, key names,
// host names, hexadecimal digests). They never depend on the user's locale, and bytes
// outside A-Z and a-z, UTF-8 included, are left as they are.

#include <string>
#include <string_view>

namespace tobrin::base {

constexpr char to_ascii_lowercase(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string to_ascii_lowercase(std::string_view);

bool equals_ignoring_ascii_case(std::string_view, std::string_view);

} // namespace tobrin::base
