#pragma once

// Internal to the engine library: the JSON reading and writing shared by the
// catalog, model.json and the ready markers.

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tobrin::engine::detail {

// Stricter than nlohmann's own parse: a key repeated in one object, a byte-order
// mark, nesting deeper than a record can need, or anything but white space after
// the value makes the text invalid. The text must already be valid UTF-8.
std::optional<nlohmann::json> parse_strict_json(std::string_view text);

// Two spaces per level, one key or element per line, "[]" for an empty array.
// Keys keep the order they were inserted in.
std::string write_pretty_json(const nlohmann::ordered_json&);

// The whole file as text, when it can be read and is valid UTF-8.
std::optional<std::string> read_utf8_file(const std::filesystem::path&);

// An unsigned integer written as a plain whole number no larger than `max`.
std::optional<std::uint64_t> json_unsigned(const nlohmann::json&, std::uint64_t max);

} // namespace tobrin::engine::detail
