/*
 * Checks how notification sounds are read and played. WAV files are assembled byte by byte in a
 * temporary folder, so the reader meets each sample format and each kind of broken file. The
 * player is driven without threads or a sound device: a test queues its messages, closes the
 * channel, and then runs the player to its end on the same thread. A recording output, a
 * replaceable wait and a log capture show what was played, how long the player paused and what it
 * reported.
 */
#include "tobrin-audio/sound_player.h"
#include "tobrin-base/testing/log_capture.h"
#include "tobrin-base/testing/temp_folder.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstring>

using namespace tobrin::audio;
using tobrin::testing::TempFolder;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// A RIFF WAVE file built by hand, so each format variant can be written exactly.
std::string wav_bytes(std::uint16_t format, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits,
                      std::string data, bool extensible = false)
{
    auto u16 = [](std::uint16_t v) { return std::string { char(v & 0xFF), char(v >> 8) }; };
    auto u32 = [](std::uint32_t v) {
        return std::string { char(v & 0xFF), char((v >> 8) & 0xFF), char((v >> 16) & 0xFF), char(v >> 24) };
    };
    std::string fmt = u16(extensible ? 0xFFFE : format) + u16(channels) + u32(rate) + u32(rate * channels * bits / 8)
                      + u16(static_cast<std::uint16_t>(channels * bits / 8)) + u16(bits);
    // The extensible form grows the block from 16 to 40 bytes. The real format number moves into
    // the first two bytes of the 16-byte subformat; the other 14 stay zero, so the case that uses
    // this passes only if the reader does not insist on them.
    if (extensible)
        fmt += u16(22) + u16(bits) + u32(0) + u16(format) + std::string(14, '\0');
    // The LIST block in front of the data makes the reader walk from block to block by size; one
    // that expects the samples right after the format block would read "abcd" instead.
    std::string chunks = "fmt " + u32(static_cast<std::uint32_t>(fmt.size())) + fmt + "LIST" + u32(4) + "abcd" + "data"
                         + u32(static_cast<std::uint32_t>(data.size())) + data;
    return "RIFF" + u32(static_cast<std::uint32_t>(4 + chunks.size())) + "WAVE" + chunks;
}

std::string i16(std::int16_t v)
{
    // A negative value keeps its sign bits when shifted, hence the mask on the high byte: -32768
    // becomes the bytes 0x00 0x80.
    return std::string { char(v & 0xFF), char((v >> 8) & 0xFF) };
}

// Stands in for the sound device. It copies the samples, since a span does not own them and the
// tests look at them after the player has returned. With fails set, each play is refused as if no
// device were there.
class RecordingOutput final : public tobrin::platform::AudioOutput {
public:
    struct Played {
        std::vector<float> samples;
        std::uint32_t rate;
        std::uint16_t channels;
    };
    std::vector<Played> played;
    bool fails = false;

    std::expected<std::unique_ptr<tobrin::platform::SoundStream>, tobrin::platform::PlatformError>
    play(std::span<const float> samples, std::uint32_t rate, std::uint16_t channels) override
    {
        if (fails)
            return std::unexpected(
                tobrin::platform::PlatformError(tobrin::platform::PlatformErrorKind::Unavailable, "no device"));
        played.push_back({ { samples.begin(), samples.end() }, rate, channels });
        return std::make_unique<tobrin::platform::SoundStream>();
    }
};

} // namespace

TEST(WavSound, ReadsEveryIntegerWidthAndFloat)
{
    TempFolder folder;
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<float> samples;
    };
    float half = 0.5f;
    std::string float_data(4, '\0');
    std::memcpy(float_data.data(), &half, 4);
    // Integers are scaled by half their range: 16384 / 32768 = 0.5 for 16 bits, and the 24-bit
    // bytes 00 00 C0 are -4194304 / 8388608 = -0.5. 8-bit samples are centred on 128 first, so 255
    // gives 127 / 128 = 0.9921875. The last case sits on two limits at once: 3000 stereo frames at
    // 1000 Hz are exactly 3 s, and 999 Hz is refused below.
    const Case cases[] = {
        { "16-bit", wav_bytes(1, 1, 16000, 16, i16(16384) + i16(-32768)), { 0.5f, -1.0f } },
        { "8-bit is unsigned",
          wav_bytes(1, 1, 8000, 8, std::string { char(0), char(255), char(128) }),
          { -1.0f, 0.9921875f, 0.0f } },
        { "24-bit", wav_bytes(1, 1, 48000, 24, std::string { 0, 0, char(0xC0) }), { -0.5f } },
        { "float", wav_bytes(3, 1, 48000, 32, float_data), { 0.5f } },
        { "extensible", wav_bytes(1, 1, 16000, 16, i16(16384), true), { 0.5f } },
        { "a cut sample is skipped", wav_bytes(1, 1, 16000, 16, i16(16384) + "\x01"), { 0.5f } },
        { "exactly the longest sound, in stereo", wav_bytes(1, 2, 1000, 16, std::string(2 * 2 * 3000, '\0')),
          std::vector<float>(2 * 3000, 0.0f) },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tobrin::testing::write_text(folder / "s.wav", c.bytes);
        auto sound = read_wav_sound(folder / "s.wav");
        ASSERT_TRUE(sound.has_value()) << sound.error().message();
        EXPECT_EQ(sound->samples, c.samples);
    }
    tobrin::testing::write_text(folder / "bad.wav", "not a wave file at all");
    tobrin::testing::write_text(folder / "adpcm.wav", wav_bytes(2, 1, 8000, 4, "xx"));
    // The first 36 bytes are the 12-byte RIFF header and the 24-byte format block, so the file
    // ends before any data block.
    tobrin::testing::write_text(folder / "no_data.wav", wav_bytes(1, 1, 8000, 16, "").substr(0, 36));
    // The decoder's bounds: rates no output plays, and more than the longest sound.
    for (std::uint32_t rate : { 0u, 1u, 999u, 768001u, 10'000'000u })
        tobrin::testing::write_text(folder / fmt::format("rate_{}.wav", rate), wav_bytes(1, 1, rate, 16, i16(1)));
    tobrin::testing::write_text(folder / "no_channels.wav", wav_bytes(1, 0, 8000, 16, i16(1)));
    // 3001 frames at 1000 Hz are 3.001 s, one frame over the limit. Length counts frames, not
    // samples, or the stereo case above would be refused as 6 s.
    tobrin::testing::write_text(folder / "long.wav", wav_bytes(1, 2, 1000, 16, std::string(2 * 2 * 3001, '\0')));
    tobrin::testing::write_text(folder / "huge.wav", wav_bytes(1, 1, 8000, 16, i16(1)));
    // The header stays valid and its data block still claims two bytes, so the refusal has to come
    // from the file's size of 2^40 bytes. Reading the file whole before checking would ask for a
    // tebibyte of memory.
    fs::resize_file(folder / "huge.wav", std::uintmax_t(1) << 40);
    struct Refusal {
        const char* name;
        std::string message;
    };
    const Refusal refusals[] = {
        { "bad.wav", "unsupported audio file: not a RIFF WAVE file" },
        { "missing.wav", "No such file or directory" },
        { "adpcm.wav", "unsupported audio file: unsupported sample format" },
        { "no_data.wav", "could not decode audio: no data block" },
        { "rate_0.wav", "could not decode audio: unsupported sample rate: 0 Hz" },
        { "rate_1.wav", "could not decode audio: unsupported sample rate: 1 Hz" },
        { "rate_999.wav", "could not decode audio: unsupported sample rate: 999 Hz" },
        { "rate_768001.wav", "could not decode audio: unsupported sample rate: 768001 Hz" },
        { "rate_10000000.wav", "could not decode audio: unsupported sample rate: 10000000 Hz" },
        { "no_channels.wav", "could not decode audio: no channels" },
        { "long.wav", "could not decode audio: longer than 3 s" },
        { "huge.wav", "file too large" },
    };
    for (const auto& r : refusals) {
        SCOPED_TRACE(r.name);
        auto sound = read_wav_sound(folder / r.name);
        ASSERT_FALSE(sound.has_value());
        EXPECT_EQ(sound.error().message(), r.message);
    }
}

TEST(SendPlaySound, ClampsTheVolume)
{
    SoundChannel channel;
    send_play_sound(channel, SoundKind::Stop, 1.7f);
    send_play_sound(channel, SoundKind::Stop, -0.3f);
    EXPECT_EQ(std::get<PlaySound>(*channel.try_receive()).volume, 1.0f);
    EXPECT_EQ(std::get<PlaySound>(*channel.try_receive()).volume, 0.0f);
    channel.close();
    send_play_sound(channel, SoundKind::Start, 0.5f); // an ended player is ignored
}

TEST(SoundPlayer, PlaysOneAtATimeWithUserSoundsFirst)
{
    tobrin::testing::LogCapture capture;
    tobrin::base::set_max_log_level(tobrin::base::LogLevel::Debug);
    TempFolder folder;
    // Built-in start: stereo 48 kHz, 48000 interleaved samples = 0.5 s. No error.wav.
    std::string stereo;
    for (int i = 0; i < 48000; ++i)
        stereo += i16(16384);
    tobrin::testing::write_text(folder / "start.wav", wav_bytes(1, 2, 48000, 16, stereo));
    tobrin::testing::write_text(folder / "stop.wav", wav_bytes(1, 1, 16000, 16, i16(16384)));

    RecordingOutput output;
    std::vector<std::chrono::microseconds> waits;
    SoundPlayerOptions options;
    options.builtin_folder = folder.path();
    options.output = &output;
    // Records the pause instead of sleeping, so the test takes no real time and can check the
    // length.
    options.wait = [&](std::chrono::microseconds d) { waits.push_back(d); };
    // Replaces decoding for the user's sounds, so user-stop.wav need not exist on disk. Its two
    // samples at 8000 Hz differ from both built-in files, which lets the checks below tell the
    // sources apart.
    options.decoder = [](const fs::path& p) -> std::expected<LoadedSound, AudioError> {
        if (p.filename() == "gone.wav")
            return std::unexpected(AudioError::io(std::make_error_code(std::errc::no_such_file_or_directory)));
        return LoadedSound { SoundKind::Start, { 0.25f, 0.25f }, 8000, 1 };
    };
    options.initial_sources = { { SoundKind::Stop, folder / "user-stop.wav" } };

    SoundChannel channel;
    channel.send(PlaySound { SoundKind::Start, 0.5f });
    channel.send(PlaySound { SoundKind::Stop, 1.0f });  // the user's
    channel.send(PlaySound { SoundKind::Error, 1.0f }); // nothing to play
    channel.send(SetCustomSounds { { { SoundKind::Stop, folder / "gone.wav" } } });
    channel.send(PlaySound { SoundKind::Stop, 1.0f }); // back to the built-in one
    // Closing comes before the run: the player works through what is queued and returns once the
    // channel is closed and empty. On an open channel this thread would wait for messages that
    // nobody sends.
    channel.close();
    run_sound_player(channel, options);

    ASSERT_EQ(output.played.size(), 3u);
    EXPECT_EQ(output.played[0].channels, 2);
    EXPECT_EQ(output.played[0].samples.size(), 48000u);
    EXPECT_FLOAT_EQ(output.played[0].samples[0], 0.25f); // 0.5 at half volume
    // 48000 interleaved samples are 24000 stereo frames, so 500 ms at 48 kHz; the player waits 150
    // ms beyond that. Leaving out the division by channels would give 1150 ms.
    EXPECT_EQ(waits[0], 650ms);
    EXPECT_EQ(output.played[1].samples, (std::vector<float> { 0.25f, 0.25f }));
    // 16000 Hz is the built-in stop.wav. The custom file could not be decoded, so the player fell
    // back to it rather than staying silent or keeping the earlier user sound, which had 8000 Hz.
    EXPECT_EQ(output.played[2].rate, 16000u);
    EXPECT_TRUE(capture.contains("custom sound " + (folder / "gone.wav").string() + ": No such file or directory"));
    EXPECT_TRUE(capture.contains("sound " + (folder / "error.wav").string() + ": No such file or directory"));
}

TEST(SoundPlayer, KeepsServingWithoutAnOutputDevice)
{
    tobrin::testing::LogCapture capture;
    tobrin::base::set_max_log_level(tobrin::base::LogLevel::Debug);
    TempFolder folder;
    tobrin::testing::write_text(folder / "start.wav", wav_bytes(1, 1, 16000, 16, i16(100)));
    RecordingOutput output;
    output.fails = true;
    SoundPlayerOptions options;
    options.builtin_folder = folder.path();
    options.output = &output;
    options.wait = [](std::chrono::microseconds) { ADD_FAILURE() << "waited for a sound that never played"; };
    SoundChannel channel;
    channel.send(PlaySound { SoundKind::Start, 1.0f });
    channel.send(PlaySound { SoundKind::Start, 1.0f });
    channel.close();
    run_sound_player(channel, options);
    int lines = 0;
    for (const auto& r : capture.records())
        lines += r.message == "no audio output for sounds: no device";
    // One line per request shows that the first failure neither ended the player nor stopped it
    // from trying the output again for the second sound.
    EXPECT_EQ(lines, 2);
}

TEST(SoundPlayer, ShippedSoundsAreShortReadableWavFiles)
{
    for (auto kind : { SoundKind::Start, SoundKind::Stop, SoundKind::Cancel, SoundKind::Error }) {
        auto sound = read_wav_sound(choose_builtin_sound_folder(std::filesystem::path(TOBRIN_ASSETS_DIR))
                                    / builtin_sound_file(kind));
        ASSERT_TRUE(sound.has_value()) << builtin_sound_file(kind);
        EXPECT_GT(sound->samples.size(), 0u);
        // Samples are interleaved, so dividing by the channels gives frames: 48000 stereo samples
        // at 48 kHz last half a second, not a whole one.
        EXPECT_LT(sound->samples.size() / sound->channels,
                  static_cast<std::size_t>(sound->sample_rate)); // under a second
    }
}
