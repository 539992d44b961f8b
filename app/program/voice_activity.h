#pragma once

// The voice-activity model the recordings are trimmed with. Loading it takes over a
// second, so start-up loads it on a thread of its own: a first dictation's stop then
// costs what every other stop does. A detector asked for before the load ended waits
// for it; one asked for after a failed load judges nothing (every frame "could not
// tell").

#include "app/program/program_error.h"
#include "tobrin-audio/vad.h"

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace tobrin::app {

class VoiceActivityModel {
public:
    explicit VoiceActivityModel(std::filesystem::path file);
    ~VoiceActivityModel();
    VoiceActivityModel(const VoiceActivityModel&) = delete;
    VoiceActivityModel& operator=(const VoiceActivityModel&) = delete;

    // Loads the model once; a later call returns at once, a concurrent one waits.
    void load();
    // Whether a load has ended, with the model or without it.
    bool load_ended() const;
    // A new detector, loading the model first if that has not happened yet.
    std::unique_ptr<audio::VoiceActivityDetector> detector();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

// The factory the dictation and the chunking take their detectors from.
audio::VadFactory voice_activity_factory(std::shared_ptr<VoiceActivityModel>);

using StartVoiceActivityThread = std::function<std::expected<void, ProgramError>(std::string, std::function<void()>)>;

// Starts the load on a thread of its own. When no thread can be had, the first
// detector loads the model instead (logged).
void load_voice_activity_in_background(const std::shared_ptr<VoiceActivityModel>&, const StartVoiceActivityThread&);

} // namespace tobrin::app
