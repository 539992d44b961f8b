#pragma once

// The one way the program writes JSON as text: compact, no blank anywhere, and a string
// that is not UTF-8 mended with U+FFFD instead of throwing, so that a stray byte from
// the system or a file never fails a page event, a report or a log line.

#include <nlohmann/json_fwd.hpp>

#include <string>

namespace tobrin::base {

std::string compact_json(const nlohmann::json&);
std::string compact_json(const nlohmann::ordered_json&);

} // namespace tobrin::base
