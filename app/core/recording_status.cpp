/*
 * Turns the recording status into the words and JSON the page reads; write_recording_status_json
 * writes its state through the same entry helper that other payloads can use.
 */
#include "app/core/recording_status.h"
#include "tobrin-base/json_text.h"

#include <nlohmann/json.hpp>

namespace tobrin::app {

std::string_view recording_state_word(RecordingState state)
{
    switch (state) {
    case RecordingState::Idle: return "idle";
    case RecordingState::Listening: return "listening";
    case RecordingState::Locked: return "locked";
    case RecordingState::Transcribing: return "transcribing";
    case RecordingState::Error: return "error";
    }
    return "idle";
}

void write_recording_state_entry(nlohmann::ordered_json& object, std::string_view key, RecordingState state)
{
    object[std::string(key)] = recording_state_word(state);
}

std::string write_recording_status_json(const RecordingStatus& status)
{
    nlohmann::ordered_json payload = nlohmann::ordered_json::object();
    write_recording_state_entry(payload, "state", status.state);
    // A default-constructed json value is null, so the key is written either way. An idle status
    // with nothing set gives "idle", null and null.
    payload["startedAt"] = status.started_at ? nlohmann::ordered_json(*status.started_at) : nlohmann::ordered_json();
    payload["error"] = status.error ? nlohmann::ordered_json(*status.error) : nlohmann::ordered_json();
    return base::compact_json(payload);
}

} // namespace tobrin::app
