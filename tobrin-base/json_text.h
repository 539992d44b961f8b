#pragma once

// The one way the program writes JSON as text: compact, no blank anywhere, and a string
// that is not UTF-8 mended with U+FFFD instead of throwing, so that a stray byte from
// the system or a file never fails a page event, a report or a log line.

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <string_view>

namespace tobrin::base {

std::string compact_json(const nlohmann::json&);
std::string compact_json(const nlohmann::ordered_json&);

// The kind of a value as a decoding error names it: "null", "a boolean", "an integer"
// (not negative), "a negative integer", "a floating-point number", "a string", "an
// array", "an object".
std::string_view json_kind_description(const nlohmann::json&);

} // namespace tobrin::base
