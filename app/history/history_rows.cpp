/*
 * Turns a stored history entry into the JSON object the page reads. The entry is first copied into
 * a flat UI row, with the disk asked at that moment whether its recording can be played, and the
 * row is then written out key by key. Nothing is cached between calls, so converting the same
 * entry again can give a different audio flag.
 */
#include "app/history/history_rows.h"
#include "tobrin-base/json_text.h"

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
    // Reached only by a value outside the enumerators.
    return "local";
}

nlohmann::ordered_json optional_text(const std::optional<std::string>& text)
{
    // A default-constructed json is null, so an absent text stays distinct from an empty one,
    // which gives "".
    return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json();
}

} // namespace

std::optional<std::filesystem::path> playable_recording(const std::filesystem::path& recordings,
                                                        const std::optional<std::filesystem::path>& audio)
{
    if (!audio || audio->empty())
        return std::nullopt;
    std::error_code error;
    // Does not follow a link in the last component, so a link to a regular file is refused here,
    // before canonical() would resolve it.
    auto status = std::filesystem::symlink_status(*audio, error);
    if (error || !std::filesystem::is_regular_file(status))
        return std::nullopt;
    auto folder = std::filesystem::canonical(recordings, error);
    if (error)
        return std::nullopt;
    // canonical() resolves a linked folder on the way, which the asset scope judges
    // the same way.
    auto file = std::filesystem::canonical(*audio, error);
    if (error)
        return std::nullopt;
    // With folder /d/rec, /d/rec/a.wav gives "a.wav" and passes; /d/b.wav gives "../b.wav" and is
    // refused. Paths with different roots give an empty result.
    auto relative = file.lexically_relative(folder);
    if (relative.empty() || *relative.begin() == ".." || *relative.begin() == ".")
        return std::nullopt;
    // The path as stored, not the resolved one.
    return *audio;
}

UiHistoryEntry to_ui_history_entry(const store::HistoryEntry& entry, const std::filesystem::path& recordings)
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
        .has_audio = playable_recording(recordings, entry.audio_path).has_value(),
    };
}

nlohmann::ordered_json ui_history_entry_value(const UiHistoryEntry& entry)
{
    nlohmann::ordered_json value;
    // ordered_json keeps insertion order, so these assignments fix the key order.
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
    out += base::compact_json(ui_history_entry_value(entry));
}

} // namespace tobrin::app
