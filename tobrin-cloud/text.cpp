/*
 * Lower-cases text through ICU, and shortens text by whole code points so that a cut does not
 * split a multi-byte character.
 */
#include "tobrin-cloud/text.h"

#include "tobrin-base/utf8.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace tobrin::cloud {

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
        base::next_code_point(text, at);
        ++count;
    }
    // Testing the position and not the count keeps text of exactly limit characters whole: with
    // limit 2, "ab" stays "ab" while "abc" becomes "ab...".
    if (at >= text.size())
        return std::string(text);
    std::string out(text.substr(0, at));
    out += "...";
    return out;
}

} // namespace tobrin::cloud
