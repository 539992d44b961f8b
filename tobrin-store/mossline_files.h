#pragma once

// The two files the earlier product, Mossline, kept in its data folder: config.json
// (its settings) and history.json (its dictations), decoded strictly. Every field has a
// default; a value of the wrong type, a key of a record given twice, a byte-order mark or
// invalid UTF-8 fails the whole file, so nothing is taken from a file that is only
// partly understood. Each record may also come as an array of its field values in
// declaration order (fields missing at the end take their defaults). The files are
// only ever read.

#include "tobrin-store/store_error.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tobrin::store {

inline constexpr std::string_view kMosslineConfigFileName = "config.json";
inline constexpr std::string_view kMosslineHistoryFileName = "history.json";

// config.json, in declaration order.
struct MlConfig {
    std::string mode {};
    std::string gemini_api_key {};
    std::string claude_api_key {};
    std::string openai_api_key {};
    std::optional<std::uint64_t> hold_threshold_ms {}; // null counts as absent
    std::string system_prompt {};
    std::string hotkey_preset {};
    std::string hotkey_main_key {};
    std::string hotkey_secondary_key {};
    bool enable_macos_combos { false }; // read and not used
    std::string gemini_model {};
    std::string offline_language {};
    std::string audio_device {};
    bool operator==(const MlConfig&) const = default;
};

// One dictation. Positional order: timestamp, text, mode.
struct MlEntry {
    std::string text {};
    std::string mode {};
    std::int64_t timestamp { 0 }; // seconds since the Unix epoch
    bool operator==(const MlEntry&) const = default;
};

// history.json: {"entries": [...]}, or positionally [[...]].
struct MlHistory {
    std::vector<MlEntry> entries {};
    bool operator==(const MlHistory&) const = default;
};

// A Json error ("invalid JSON: ..."), naming what was expected ("struct MlConfig").
std::expected<MlConfig, StoreError> decode_mossline_config(std::string_view text);
std::expected<MlHistory, StoreError> decode_mossline_history(std::string_view text);

// The file read whole, then decoded. An Io error when it cannot be read or is not
// UTF-8 ("file error: stream did not contain valid UTF-8").
std::expected<MlConfig, StoreError> read_mossline_config(const std::filesystem::path& file);
std::expected<MlHistory, StoreError> read_mossline_history(const std::filesystem::path& file);

// How the earlier product kept an API key: plain text, or the marker "dpapi:" (in any
// letter case) and the standard base64 of a blob sealed for the user. A value with the
// marker is never a plain key: what cannot be decoded is Damaged.
struct StoredKey {
    enum class Form {
        None,    // empty after trimming
        Plain,   // `text` is the key, trimmed
        Sealed,  // `sealed` holds the decoded blob, still to be opened
        Damaged, // the prefix, then text that is not canonical padded base64
    };
    Form form { Form::None };
    std::string text {};
    std::string sealed {};
};
StoredKey parse_stored_key(std::string_view stored);

} // namespace tobrin::store
