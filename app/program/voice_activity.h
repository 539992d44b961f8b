#pragma once

// The voice-activity model the recordings are trimmed with. The program loads it when
// the first recording asks for a detector, not at start: onnxruntime and the model hold
// over 20 MB that a program waiting hidden does not need. The recording's live worker
// asks, holding no lock of the recording's, so the load (a fifth of a second, seconds
// on a busy machine) runs while the user speaks; a stop that comes sooner ends the clip
// at once and leaves its trim to the transcription, which waits for the rest of the
// load. A detector asked for while the load runs waits for it, so the dictation thread,
// which has to take the stop, asks only once load_ended says so (Core::vad_ready); one
// asked for after a failed load judges nothing (every frame "could not tell").

#include "tobrin-audio/vad.h"

#include <filesystem>
#include <memory>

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

} // namespace tobrin::app
