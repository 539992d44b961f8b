#include "app/history/history_rows.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <system_error>

namespace tobrin::app {

namespace {

std::string_view engine_word(store::EngineMode engine)
{
    switch (engine) {
    case store::EngineMode::Local: return "local";
    case store::EngineMode::Gemini: return "gemini";
    }
    return "local";
}

// A plain file the page can play: a folder, a device or a dangling link is not one.
bool has_playable_audio(const std::optional<std::filesystem::path>& audio_path)
{
    if (!audio_path || audio_path->empty())
        return false;
    std::error_code error;
    auto status = std::filesystem::status(*audio_path, error);
    return !error && std::filesystem::is_regular_file(status);
}

nlohmann::ordered_json optional_text(const std::optional<std::string>& text)
{
    return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json();
}

} // namespace

UiHistoryEntry to_ui_history_entry(const store::HistoryEntry& entry)
{
    return UiHistoryEntry {
        .id = entry.id,
        .created_at = entry.created_at,
        .text = entry.text,
        .raw_text = entry.raw_text,
        .duration_ms = entry.duration_ms,
        .language = entry.language,
        .engine = std::string(engine_word(entry.engine)),
        .model = entry.model_id.value_or(""),
        .starred = entry.starred,
        .has_audio = has_playable_audio(entry.audio_path),
    };
}

nlohmann::ordered_json ui_history_entry_value(const UiHistoryEntry& entry)
{
    nlohmann::ordered_json value;
    value["id"] = entry.id;
    value["createdAt"] = entry.created_at;
    value["text"] = entry.text;
    value["rawText"] = optional_text(entry.raw_text);
    value["durationMs"] = entry.duration_ms;
    value["language"] = optional_text(entry.language);
    value["engine"] = entry.engine;
    value["model"] = entry.model;
    value["starred"] = entry.starred;
    value["hasAudio"] = entry.has_audio;
    return value;
}

void write_ui_history_entry_json(const UiHistoryEntry& entry, std::string& out)
{
    out += ui_history_entry_value(entry).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

} // namespace tobrin::app
