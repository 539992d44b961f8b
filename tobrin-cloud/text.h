#pragma once

// Text helpers of the cloud client. Every input here comes from a user or a server,
// so all of them accept any bytes and never throw.

#include <cstddef>
#include <string>
#include <string_view>

namespace tobrin::cloud {

// Full Unicode lower-casing, independent of the user's locale.
std::string to_lower_case(std::string_view);

// The first `limit` characters (Unicode scalar values) followed by "...", or the text
// itself when it has no more than `limit`. The input must be valid UTF-8.
std::string cut_to_characters(std::string_view, std::size_t limit);

} // namespace tobrin::cloud
