#pragma once

// The page never sees a stored HistoryEntry; it sees this camelCase form. It is the
// payload of "transcription-done" and the shape of every entry the history commands
// answer with.

#include "tobrin-store/history_store.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace tobrin::app {

struct UiHistoryEntry {
    std::int64_t id { 0 };
    std::int64_t created_at { 0 }; // Unix milliseconds
    std::string text;
    std::optional<std::string> raw_text;
    std::uint64_t duration_ms { 0 };
    std::optional<std::string> language;
    std::string engine; // "local" or "gemini"
    std::string model;  // empty when the entry names none
    bool starred { false };
    bool has_audio { false };
    bool operator==(const UiHistoryEntry&) const = default;
};

// Copies the texts. `has_audio` is asked of the file system now, so an entry whose
// recording was pruned or deleted by hand reports false from then on.
UiHistoryEntry to_ui_history_entry(const store::HistoryEntry&);

// Appends the compact JSON object: the ten keys in order, always all of them, null for
// an absent raw text or language.
void write_ui_history_entry_json(const UiHistoryEntry&, std::string& out);

// The same object, for a caller that embeds it in a larger reply.
nlohmann::ordered_json ui_history_entry_value(const UiHistoryEntry&);

} // namespace tobrin::app
