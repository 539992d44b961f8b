#pragma once

// Clean-up of recognizer output shared by the engines.

#include <string>
#include <string_view>

namespace tobrin::engine {

// Split at Unicode white space, empty pieces dropped, joined with single spaces.
// Bytes that are not UTF-8 pass through untouched and are never white space, even
// where a careless decoder would read one (C0 A0, an overlong space).
std::string collapse_whitespace(std::string_view);

// Drops every "(...)" and "[...]" with what they enclose; the two kinds share one
// depth, a stray closing bracket at depth 0 stays, an unclosed one drops the rest.
std::string remove_bracketed(std::string_view);

// Casing of a streaming model that writes in capitals: all-capital words are
// lowered, the first letter of the text and the pronoun "I" are raised.
std::string fix_letter_case(std::string_view);

} // namespace tobrin::engine
