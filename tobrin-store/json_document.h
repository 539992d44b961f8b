#pragma once

// Strict reading of one JSON document into nlohmann's tree, for settings.json.
// nlohmann on its own is more forgiving than our file format: it skips a byte-order
// mark, nests without limit and turns an overflowing number into infinity.

#include <nlohmann/json.hpp>

#include <optional>
#include <string_view>

namespace tobrin::store {

inline constexpr int kMaxJsonDepth = 127;

// The text must hold exactly one JSON value with nothing but spaces, tabs, line feeds
// and carriage returns around it, arrays and objects nested at most 127 levels (the
// top level counts as one), and no byte-order mark (the caller removes the one that is
// allowed). A key written twice keeps its last value. Object keys come out in
// ascending byte order; numbers keep the reader's classification: a literal without
// sign, fraction or exponent is unsigned, one with a minus sign is a (signed) integer,
// anything else or anything too large is floating-point.
std::optional<nlohmann::json> parse_json_document(std::string_view text);

} // namespace tobrin::store
