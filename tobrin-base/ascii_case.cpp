/*
 * Applies the header's single-character folding to whole strings, byte by byte.
 */
#include "tobrin-base/ascii_case.h"

namespace tobrin::base {

std::string to_ascii_lowercase(std::string_view text)
{
    std::string lower(text);
    for (char& c : lower)
        c = to_ascii_lowercase(c);
    return lower;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b)
{
    // Folding keeps the length, so unequal sizes cannot match and one index serves both.
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (to_ascii_lowercase(a[i]) != to_ascii_lowercase(b[i]))
            return false;
    return true;
}

} // namespace tobrin::base
