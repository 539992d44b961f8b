#pragma once

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tobrin::app {

// How long an error stays shown before the status returns to idle by itself.
inline constexpr std::chrono::milliseconds kErrorResetDelay { 3200 };

// Where the current dictation stands, as the page, the pill and the tray show it.
enum class RecordingState : std::uint8_t { Idle, Listening, Locked, Transcribing, Error };

// "idle", "listening", "locked", "transcribing", "error".
std::string_view recording_state_word(RecordingState);

struct RecordingStatus {
    RecordingState state { RecordingState::Idle };
    std::optional<std::int64_t> started_at {}; // Unix milliseconds; set with Listening
    std::optional<std::string> error {};       // the code of the notice behind Error, never a message
    // Which report put the state to error (0 otherwise); not shown to the page.
    std::uint64_t error_sequence { 0 };
    bool operator==(const RecordingStatus&) const = default;
};

// The payload of "recording-state": {"state","startedAt","error"}, all three always
// present, null for what is absent.
std::string write_recording_status_json(const RecordingStatus&);

// Adds `key` with the state's word to an object being written (the key-diagnostic
// status carries the state under "recording").
void write_recording_state_entry(nlohmann::ordered_json& object, std::string_view key, RecordingState);

} // namespace tobrin::app
