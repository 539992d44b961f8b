#pragma once

// The voice-activity model the recordings are trimmed with. The program loads it when
// the first recording asks for a detector, on the worker that asks (the recording's
// live conversion), not at start: onnxruntime and the model hold over 20 MB that a
// program waiting hidden does not need. The load (a fifth of a second) then runs while
// the user speaks; a stop that comes sooner waits for the rest of it, never for more
// than one load. A detector asked for while the load runs waits for it; one asked for
// after a failed load judges nothing (every frame "could not tell").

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

// Starts the load on a thread of its own, for a caller that wants the model before the
// first recording (the benchmarks compare the two). When no thread can be had, the
// first detector loads the model instead (logged).
void load_voice_activity_in_background(const std::shared_ptr<VoiceActivityModel>&, const StartVoiceActivityThread&);

} // namespace tobrin::app
