#include "tobrin-audio/sound_player.h"
#include "tobrin-base/testing/log_capture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <future>

using namespace tobrin::audio;

// Plays the real start sound into the test desktop's virtual speaker and listens on
// its monitor.
TEST(SoundPlayerOnTheDesktop, TheStartSoundReachesTheSpeaker)
{
    if (!std::getenv("PULSE_SERVER"))
        GTEST_SKIP() << "needs a sound server";
    tobrin::testing::LogCapture quiet;
    // Record one second from the speaker's monitor while the sound plays.
    auto heard = std::async(std::launch::async, [] {
        FILE* pipe = ::popen(
            "timeout 3 parec --device=vsink.monitor --format=s16le --rate=16000 --channels=1 --latency-msec=20", "r");
        std::int64_t loudest = 0;
        std::int16_t sample = 0;
        std::size_t read = 0;
        while (pipe && read < 16000 * 3 && std::fread(&sample, sizeof sample, 1, pipe) == 1) {
            loudest = std::max<std::int64_t>(loudest, std::abs(static_cast<int>(sample)));
            ++read;
        }
        if (pipe)
            ::pclose(pipe);
        return loudest;
    });
    auto output = tobrin::platform::open_audio_output();
    SoundPlayerOptions options;
    options.builtin_folder = choose_builtin_sound_folder(std::filesystem::path(TOBRIN_ASSETS_DIR));
    options.output = output.get();
    SoundChannel channel;
    // Some silence first so the recorder is surely listening when the chime starts.
    channel.send(PlaySound { SoundKind::Cancel, 0.0f });
    channel.send(PlaySound { SoundKind::Start, 1.0f });
    channel.close();
    run_sound_player(channel, options);
    EXPECT_GT(heard.get(), 3000); // the chime peaks near -7 dBFS
}
