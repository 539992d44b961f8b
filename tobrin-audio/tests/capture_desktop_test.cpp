// Capture against the real sound server of the test desktop: a null sink "vsink" as
// the speaker and "vmic", its monitor, as the default microphone. What paplay plays
// into the speaker comes back through the microphone.

#include "tobrin-audio/capture.h"
#include "tobrin-audio/silero_vad.h"

#include "platform/linux/pulse_audio_host.h"
#include "tobrin-base/channel.h"
#include "tobrin-base/testing/command_output.h"
#include "tobrin-base/testing/temp_folder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace tobrin::audio {
namespace {

using namespace std::chrono_literals;
using tobrin::testing::TempFolder;

std::string output_of(const std::string& command)
{
    std::string out = tobrin::testing::command_output(command);
    while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
        out.pop_back();
    return out;
}

bool run(const std::string& command)
{
    return std::system(command.c_str()) == 0;
}

class DesktopCapture : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!std::getenv("PULSE_SERVER"))
            GTEST_SKIP() << "needs the test desktop's sound server (scripts/with-desktop)";
        host = platform::make_pulse_audio_host();
    }

    std::unique_ptr<Recorder> open(CaptureConfig config, VadFactory vad = {})
    {
        auto recorder = open_microphone(
            *host, config, [levels = levels](float level) { levels->send(level); }, std::move(vad));
        EXPECT_TRUE(recorder.has_value()) << (recorder ? "" : recorder.error().message());
        return recorder ? std::move(*recorder) : nullptr;
    }

    // The stop's clip with any trim it left done by `vad`, as the dictation ends with it.
    static std::expected<AudioClip, AudioError> stop_clip(Recorder& recorder, const VadFactory& vad = {})
    {
        auto stopped = recorder_stop(recorder);
        if (!stopped)
            return std::unexpected(stopped.error());
        return finish_trim(std::move(*stopped), vad);
    }

    // Pulls live audio until `seconds` of it arrived after the call, with a deadline.
    std::vector<float> pull_for(Recorder& recorder, double seconds)
    {
        std::vector<float> got;
        auto deadline = std::chrono::steady_clock::now() + 10s;
        while (static_cast<double>(got.size()) < seconds * 16000 && std::chrono::steady_clock::now() < deadline) {
            (void)levels->receive_for(20ms); // paces the loop on the audio itself
            auto more = take_stream_samples(recorder);
            got.insert(got.end(), more.begin(), more.end());
        }
        return got;
    }

    std::shared_ptr<platform::AudioHost> host;
    std::shared_ptr<base::Channel<float>> levels = std::make_shared<base::Channel<float>>();
    TempFolder folder;
};

TEST_F(DesktopCapture, ListsTheVirtualMicrophoneAsTheDefault)
{
    auto devices = list_input_devices(*host);
    ASSERT_TRUE(devices.has_value()) << devices.error().message();
    bool found = false;
    for (const auto& device : *devices) {
        EXPECT_NE(device.id, "pulse:vsink.monitor"); // a monitor is not a microphone
        if (device.id == "pulse:vmic") {
            found = true;
            EXPECT_EQ(device.name, "Virtual_Microphone");
            EXPECT_TRUE(device.is_default);
        }
    }
    EXPECT_TRUE(found);

    auto speaker = open_microphone(*host, { "pulse:vsink", 0, false }, {});
    ASSERT_FALSE(speaker.has_value());
    EXPECT_EQ(speaker.error().message(), "microphone error: Device does not support input");
    auto unknown = open_microphone(*host, { "PULSE:no-such-source", 0, false }, {});
    ASSERT_FALSE(unknown.has_value());
    EXPECT_EQ(unknown.error().message(), "microphone not found: PULSE:no-such-source");
}

TEST_F(DesktopCapture, RecordsWhatThePlayerPlays)
{
    auto sine = folder / "sine.wav";
    ASSERT_TRUE(run("sox -n -r 48000 -c 2 " + sine.string() + " synth 1.5 sine 440 vol 0.5"));
    auto recorder = open({ "pulse:vmic", 300, false });
    ASSERT_TRUE(recorder);
    EXPECT_EQ(recorder->device_name(), "Virtual_Microphone");
    ASSERT_TRUE(recorder_start(*recorder).has_value());
    ASSERT_TRUE(run("paplay " + sine.string()));
    float loudest = 0.0f;
    auto deadline = std::chrono::steady_clock::now() + 5s;
    while (loudest < 0.5f && std::chrono::steady_clock::now() < deadline) {
        if (auto level = levels->receive_for(100ms))
            loudest = std::max(loudest, *level);
    }
    EXPECT_GE(loudest, 0.5f);
    auto live = pull_for(*recorder, 0.2);
    auto clip = stop_clip(*recorder);
    ASSERT_TRUE(clip.has_value()) << clip.error().message();
    // About -9 dBFS under PulseAudio and -6 under PipeWire: a range, not a value.
    EXPECT_GT(clip->peak, 0.2f);
    EXPECT_LT(clip->peak, 0.8f);
    EXPECT_GT(clip->duration_secs, 1.4f);
    EXPECT_FALSE(clip->silent);
    std::size_t loud = 0;
    for (float x : clip->samples)
        loud += std::fabs(x) > 0.1f;
    EXPECT_GT(loud, 16000u / 2);
}

// Between recordings the stream delivers in large fragments, and a start asks for small
// ones again: what the server holds at that moment must reach the recording, once, and
// so must the moments before the press, on every start.
//
// The test microphone is the monitor of a null sink, which runs ahead of the clock by
// its latency: after a sound ends it delivers up to a large fragment (two seconds) of
// silence at once. The pre-roll here is long enough to hold the sound despite that
// lead; a real microphone cannot deliver sound from the future.
TEST_F(DesktopCapture, SoundAroundThePressIsRecordedAcrossTheLatencySwitch)
{
    auto tone = folder / "tone.wav";
    ASSERT_TRUE(run("sox -n -r 48000 -c 2 " + tone.string() + " synth 0.15 sine 440 vol 0.5"));
    auto recorder = open({ "pulse:vmic", 3000, false });
    ASSERT_TRUE(recorder);
    // One recording first: the stream connects to the server asynchronously, and a tone
    // played before it flows would be heard by nobody. The rounds then press between
    // recordings, where the stream runs on its large fragments.
    ASSERT_TRUE(recorder_start(*recorder).has_value());
    (void)pull_for(*recorder, 0.2);
    ASSERT_TRUE(recorder_stop(*recorder).has_value());
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        // paplay returns once the speaker played the tone: it ends right before the press.
        ASSERT_TRUE(run("paplay " + tone.string()));
        ASSERT_TRUE(recorder_start(*recorder).has_value());
        (void)pull_for(*recorder, 0.4);
        auto clip = stop_clip(*recorder);
        ASSERT_TRUE(clip.has_value()) << clip.error().message();
        std::size_t loud = 0;
        for (float x : clip->samples)
            loud += std::fabs(x) > 0.1f;
        // 0.15 s of tone is about 2,000 loud samples at 16 kHz: most of it arrived,
        // and none of it twice.
        EXPECT_GT(loud, 1200u);
        EXPECT_LT(loud, 3000u);
    }

    // A press in the middle of a sound: the part in the server at the switch joins the
    // rest without a gap.
    auto long_tone = folder / "long-tone.wav";
    ASSERT_TRUE(run("sox -n -r 48000 -c 2 " + long_tone.string() + " synth 1.5 sine 440 vol 0.5"));
    ASSERT_TRUE(run("paplay " + long_tone.string() + " &"));
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (output_of("pactl list short sink-inputs").empty() && std::chrono::steady_clock::now() < deadline) { }
    ASSERT_TRUE(recorder_start(*recorder).has_value());
    // Long past the tone's end: under load paplay's stream may exist well before its
    // sound flows, and a recording ended early would cut a tone that started late.
    (void)pull_for(*recorder, 4.0);
    auto clip = stop_clip(*recorder);
    ASSERT_TRUE(clip.has_value()) << clip.error().message();
    std::size_t first = clip->samples.size(), last = 0, longest_quiet = 0, quiet = 0;
    for (std::size_t i = 0; i < clip->samples.size(); ++i) {
        if (std::fabs(clip->samples[i]) > 0.1f) {
            first = std::min(first, i);
            last = i;
            longest_quiet = std::max(longest_quiet, quiet);
            quiet = 0;
        } else if (first < clip->samples.size()) {
            ++quiet;
        }
    }
    ASSERT_LT(first, last);
    // A 440 Hz sine is below 0.1 for well under a millisecond at a time: a longer
    // quiet stretch inside the tone is audio lost at the switch. A repeated stretch
    // makes the tone longer than it is.
    EXPECT_LT(longest_quiet, 16u) << "quiet inside the tone for " << longest_quiet << " samples";
    EXPECT_GT(last - first, 16000u * 14 / 10);
    EXPECT_LT(last - first, 16000u * 16 / 10);
}

TEST_F(DesktopCapture, TrimsARealRecordingToTheSpeech)
{
    auto model = load_silero_model(TOBRIN_SILERO_MODEL);
    ASSERT_TRUE(model.has_value()) << model.error().message();
    auto recorder = open({ std::nullopt, 300, true }, silero_vad_factory(*model));
    ASSERT_TRUE(recorder);
    ASSERT_TRUE(recorder_start(*recorder).has_value());
    auto before = pull_for(*recorder, 1.0);
    ASSERT_TRUE(run("paplay " + std::string(TOBRIN_AUDIO_FIXTURES) + "/speech.wav"));
    auto after = pull_for(*recorder, 1.5);
    auto clip = stop_clip(*recorder, silero_vad_factory(*model));
    ASSERT_TRUE(clip.has_value()) << clip.error().message();
    EXPECT_FALSE(clip->silent);
    // The speech lasts about 3.7 s; the second of silence before it and most of the
    // one and a half after it are cut away.
    EXPECT_GT(clip->duration_secs, 2.5f);
    EXPECT_LT(clip->duration_secs, 5.2f);
}

TEST_F(DesktopCapture, AVanishedDeviceIsReportedNotAwaited)
{
    auto module = output_of("pactl load-module module-null-sink sink_name=tobrin_gone "
                            "sink_properties=device.description=Gone");
    ASSERT_FALSE(module.empty());
    auto recorder = open({ "pulse:tobrin_gone.monitor", 0, false });
    ASSERT_TRUE(recorder);
    ASSERT_TRUE(recorder_start(*recorder).has_value());
    (void)pull_for(*recorder, 0.2);
    ASSERT_TRUE(run("pactl unload-module " + module));
    // Our own connection learns of the removal in order: once the list no longer
    // shows the source, the stream's end has reached us too.
    auto deadline = std::chrono::steady_clock::now() + 10s;
    for (bool gone = false; !gone && std::chrono::steady_clock::now() < deadline;) {
        gone = true;
        if (auto devices = host->devices()) {
            for (const auto& device : *devices)
                gone = gone && device.id != "tobrin_gone.monitor";
        }
    }
    // The audio recorded before the loss is still handed over.
    auto clip = stop_clip(*recorder);
    ASSERT_TRUE(clip.has_value()) << clip.error().message();
    auto restarted = recorder_start(*recorder);
    ASSERT_FALSE(restarted.has_value());
    EXPECT_EQ(restarted.error().kind(), AudioErrorKind::Disconnected) << restarted.error().message();
}

} // namespace
} // namespace tobrin::audio
