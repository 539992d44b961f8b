#pragma once

// The dictation thread's own state, never shared: the session microphone, the live
// transcription of the running dictation, its copy of the settings and its clock.
// Other threads reach it only through the dictation channel (app/dictation/dictation.h).

#include "app/dictation/dictation_status.h"
#include "app/dictation/other_audio.h"
#include "app/speech/live_session.h"
#include "app/speech/local_speech.h"

#include "tobrin-audio/capture.h"
#include "tobrin-store/history_store.h"
#include "tobrin-store/settings.h"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace tobrin::platform {
class AudioHost;
}

namespace tobrin::app {

class Core;

// A file that stands in for the microphone's audio: the recording is replaced by it
// at the stop, or, as a stream, it is fed in real time as the live input.
struct TestAudio {
    std::optional<std::filesystem::path> file; // TOBRIN_TEST_AUDIO
    bool stream { false };                     // TOBRIN_TEST_AUDIO_STREAM is exactly "1"
};
TestAudio test_audio_from_environment();

// What the dictation side takes from the machine. The program uses the sound server,
// the system's media players and output, the clocks and real threads; tests put fakes
// in each place.
struct DictationContext {
    std::shared_ptr<platform::AudioHost> audio_host;
    std::shared_ptr<AudioControlsSource> audio_controls;
    SteadyNow steady_now;             // deadlines and the recording clock
    store::MillisecondClock wall_now; // the startedAt of the listening state
    TestAudio test_audio;
    ThreadStarter start_thread; // tobrin-transcribe and the model preload
};

// The test file's samples in place of the live input, handed out as time passes.
struct TestStream {
    std::vector<float> samples; // 16 kHz mono
    std::chrono::steady_clock::time_point started;
    std::size_t cursor { 0 }; // samples already handed out
};

struct DictationSession {
    DictationSession(std::shared_ptr<Core>, std::shared_ptr<const DictationContext>);
    // Other audio still quieted is restored; microphones close; a live worker loses
    // its channel and ends on its own.
    ~DictationSession();
    DictationSession(const DictationSession&) = delete;
    DictationSession& operator=(const DictationSession&) = delete;

    std::chrono::steady_clock::time_point now() const { return context->steady_now(); }

    std::shared_ptr<Core> core;
    std::shared_ptr<const DictationContext> context;
    // Open between dictations only with keep_mic_ready.
    std::unique_ptr<audio::Recorder> microphone;
    // Opened only for a microphone test on another device.
    std::unique_ptr<audio::Recorder> test_microphone;
    std::optional<LiveSession> live;
    std::optional<TestStream> test_stream;
    // The running dictation's settings, with its profile's overrides.
    std::optional<store::Settings> settings;
    // Set while a recording runs.
    std::optional<std::chrono::steady_clock::time_point> recording_started;
    // The quieting of other audio for this dictation, until its restore is started.
    QuietingTask quieting;
    // The running microphone test uses the session microphone itself.
    bool mic_test_on_session { false };
    // The one thread that may drive the session: the one that built it.
    std::thread::id owner { std::this_thread::get_id() };
};

} // namespace tobrin::app
