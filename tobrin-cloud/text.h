#pragma once

// Text helpers of the cloud client. Every input here comes from a user or a server,
// so all of them accept any bytes and never throw.

#include <cstddef>
#include <string>
#include <string_view>

namespace tobrin::cloud {

// Removes Unicode white space (ASCII blanks and line breaks, no-break space, the
// ideographic space...) from both ends.
std::string_view trim_white_space(std::string_view);

// The bytes as UTF-8, every ill-formed sequence replaced by U+FFFD: answer bodies go
// on into JSON texts, which must be valid UTF-8.
std::string to_valid_utf8(std::string_view);

// Full Unicode lower-casing, independent of the user's locale.
std::string to_lower_case(std::string_view);

// The first `limit` characters (Unicode scalar values) followed by "...", or the text
// itself when it has no more than `limit`. The input must be valid UTF-8.
std::string cut_to_characters(std::string_view, std::size_t limit);

// Percent-encodes everything but the unreserved characters, so that the text stays
// one segment of a URL path whatever it holds ("/", "?", "#", "%").
std::string encode_path_segment(std::string_view);

} // namespace tobrin::cloud
