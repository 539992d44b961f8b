#pragma once

// The page never sees a stored HistoryEntry; it sees this camelCase form. It is the
// payload of "transcription-done" and the shape of every entry the history commands
// answer with.

#include "tobrin-store/history_store.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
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

// The recording of an entry when the page may play it: a regular file (no link, no
// folder) inside `recordings`. That folder is in the asset scope from start-up on and
// nothing else is, so a path elsewhere (the user's own file of a file transcription, an
// imported entry's) is not playable, nor is a missing file.
std::optional<std::filesystem::path> playable_recording(const std::filesystem::path& recordings,
                                                        const std::optional<std::filesystem::path>& audio);

// Copies the texts. `has_audio` is playable_recording() asked now, so the play button
// shows exactly where the player will be given a path, and an entry whose recording was
// pruned or deleted by hand reports false from then on.
UiHistoryEntry to_ui_history_entry(const store::HistoryEntry&, const std::filesystem::path& recordings);

// Appends the compact JSON object: the ten keys in order, always all of them, null for
// an absent raw text or language.
void write_ui_history_entry_json(const UiHistoryEntry&, std::string& out);

// The same object, for a caller that embeds it in a larger reply.
nlohmann::ordered_json ui_history_entry_value(const UiHistoryEntry&);

} // namespace tobrin::app
