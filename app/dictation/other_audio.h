#pragma once

#include "platform/media_sessions.h"
#include "tobrin-store/settings.h"

#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <vector>

namespace tobrin::app {

inline constexpr std::string_view kMuteMarkerName = "audio-muted-by-tobrin";

// What one dictation did to other audio, so that exactly that is undone.
struct QuietedAudio {
    std::vector<std::string> paused; // application ids of the sessions it paused
    bool muted { false };            // it muted the output itself
};

struct AudioControls {
    platform::MediaSessions& sessions;
    platform::OutputMute& output;
};

QuietedAudio quiet_other_audio(const std::filesystem::path& data_dir, store::OtherAudio, AudioControls);
void restore_other_audio(const std::filesystem::path& data_dir, const QuietedAudio&, AudioControls);

// Unmutes when the output is muted; removes the marker once the output is known to be
// unmuted. An unreadable state keeps the marker, so a later start tries again.
void unmute_output(const std::filesystem::path& marker, platform::OutputMute&);

// At start-up and exit: undoes a mute an earlier run left behind.
void unmute_if_left_muted(const std::filesystem::path& data_dir, platform::OutputMute&);

// The start-up thread's body, on the system's real output.
void unmute_thread_main(std::filesystem::path data_dir);

// Where quieting threads get their players and output from: the system's, or fakes.
class AudioControlsSource {
public:
    virtual ~AudioControlsSource() = default;
    virtual std::unique_ptr<platform::MediaSessions> sessions() = 0;
    virtual std::unique_ptr<platform::OutputMute> output() = 0;
};
std::shared_ptr<AudioControlsSource> system_audio_controls();

// The quieting of one dictation, running on its own thread.
class QuietingTask {
public:
    QuietingTask() = default;
    bool valid() const { return m_result.valid(); }

private:
    friend QuietingTask begin_quiet_other_audio(std::filesystem::path, store::OtherAudio,
                                                std::shared_ptr<AudioControlsSource>);
    friend void begin_restore_other_audio(std::filesystem::path, QuietingTask, std::shared_ptr<AudioControlsSource>);
    std::shared_future<QuietedAudio> m_result;
};

// Quieting and restoring touch system-wide state, so they run one after another on
// the worker "tobrin-media", in the order dictations asked for them: a restore never
// undoes a later dictation's quieting.
QuietingTask begin_quiet_other_audio(std::filesystem::path data_dir, store::OtherAudio,
                                     std::shared_ptr<AudioControlsSource> = system_audio_controls());
void begin_restore_other_audio(std::filesystem::path data_dir, QuietingTask,
                               std::shared_ptr<AudioControlsSource> = system_audio_controls());

} // namespace tobrin::app
