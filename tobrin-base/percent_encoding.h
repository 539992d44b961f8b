#pragma once

#include <string>
#include <string_view>

namespace tobrin::base {

// Every byte but the unreserved characters of a URL (A-Z, a-z, 0-9, "-", ".", "_",
// "~") as "%" and two capital hexadecimal digits, so that the result stays one
// segment of a URL path whatever it holds ("/", "?", "#", "%", UTF-8).
std::string percent_encode(std::string_view);

// Each "%" followed by two hexadecimal digits (either case) becomes that byte; a "%"
// that is not followed by two digits is kept as written.
std::string percent_decode(std::string_view);

} // namespace tobrin::base
