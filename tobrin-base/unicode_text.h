#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tobrin::base {

// The characters with the Unicode White_Space property.
bool is_unicode_white_space(char32_t);

// Maximal runs of characters that are not white space. Bytes that are not UTF-8
// count as characters that are not white space.
std::uint64_t count_words(std::string_view text);

// `text` without Unicode white space at either end.
std::string_view trim_unicode_white_space(std::string_view text);
// The same, as a string of its own: for a value that is stored.
std::string trimmed(std::string_view text);

} // namespace tobrin::base
