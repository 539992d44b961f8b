#pragma once

// The transcription thread, "tobrin-transcribe", one per dictation: from the finished
// recording to the text in the focused application and in the history.
//
// Every dictation that reaches it ends in exactly one of three ways:
//   stored     the entry is in the history, the text delivered, the state idle
//   failed     one notice, reported through report_dictation_error
//   discarded  the dictation was cancelled or a newer one began (the generation
//              moved): nothing is reported and the state is left to the newer owner
// A recording file that ends with no entry is always removed: a file that no entry
// names is one that pruning never finds and the user can neither see nor delete.

#include "app/dictation/dictation_session.h"
#include "app/speech/live_session.h"

#include "tobrin-audio/capture.h"
#include "tobrin-audio/dsp.h"
#include "tobrin-store/settings.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

namespace tobrin::app {

class Core;

inline constexpr float kShortestRecordingSecs = 0.3f;
inline constexpr std::chrono::milliseconds kDoneOverlayHideDelay { 1500 };

inline constexpr std::string_view kNoticeTooShort = "too_short";
inline constexpr std::string_view kNoticeSilent = "silent";
inline constexpr std::string_view kSilenceMessage =
    "The microphone sent only silence. Check that it is not muted, that the right microphone is selected and that "
    "Tobrin may use it.";

// What the dictation thread hands over at the stop; moved into the thread.
struct TranscriptionJob {
    store::Settings settings; // the dictation's, with its profile's overrides
    audio::AudioClip clip;    // 16 kHz
    // No: the clip is trimmed to the speech. Yes: the stop found no detector ready (the
    // voice-activity model still loading) and did not wait; this thread trims it first.
    audio::TrimLeft clip_trim_left { audio::TrimLeft::No };
    std::optional<LiveSession> live;
    std::vector<float> tail; // recorded after the last live tick: the live work has not seen it
    std::chrono::steady_clock::time_point stopped_at;
    std::uint64_t generation { 0 }; // the dictation generation at the stop
    std::shared_ptr<Core> core;
    std::shared_ptr<const DictationContext> context;
    // The dictation thread that handed the job over. It never waits for a
    // transcription, except when no thread could be started for one.
    std::thread::id dictation_thread {};
    bool on_dictation_thread { false };
};

// The thread's body. Always ends by sending Wake to the dictation thread.
void run_transcription(TranscriptionJob);

} // namespace tobrin::app
