#pragma once

// Internal to the engine library: the JSON reading and writing shared by the
// catalog, model.json, the ready markers and the recognizers' results.

#include "tobrin-base/json_reader.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tobrin::engine::detail {

// How the engine reads its JSON: a key repeated in one object, a byte-order mark or
// nesting deeper than a record can need makes the text invalid. Records and markers
// nest four levels at most; anything far deeper is not ours.
inline constexpr base::JsonPolicy kRecordJsonPolicy { .duplicate_keys = base::DuplicateKeys::Refuse,
                                                      .byte_order_mark = base::ByteOrderMark::Refuse,
                                                      .max_depth = 64 };

// Two spaces per level, one key or element per line, "[]" for an empty array.
// Keys keep the order they were inserted in.
std::string write_pretty_json(const nlohmann::ordered_json&);

// A model record or a ready marker is a few hundred bytes (a marker lists a model's
// files, a handful). Anything larger under those names is damaged.
inline constexpr std::size_t kMaxRecordFileBytes = 1024 * 1024;

// The whole file as text, when it can be read, is at most kMaxRecordFileBytes and is
// valid UTF-8.
std::optional<std::string> read_utf8_file(const std::filesystem::path&);

} // namespace tobrin::engine::detail
