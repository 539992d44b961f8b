/*
 * Runs the microphone recorder against a fake audio host, so that endpoints, failures and the
 * exact samples of each delivery are set by the test. The usual path is to open a recorder on an
 * endpoint, start it, hand device samples to the host and stop it, then compare the clip with what
 * was delivered. Besides the clip, a recorder gives out live audio through take_stream_samples and
 * meter levels through a callback, which the fixture turns into a channel because the levels come
 * from another thread. Deliveries made before a start count only when a pre-roll was asked for,
 * since otherwise the stream is not playing. Failures are injected into the host and stay until
 * they are cleared, so their order relative to open, start and stop decides where they surface.
 */
#include "tobrin-audio/capture.h"

#include "platform/fake/fake_audio_host.h"
#include "tobrin-base/channel.h"

#include "scripted_vad.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <random>
#include <thread>
#include <utility>

namespace tobrin::audio {
namespace {

using namespace std::chrono_literals;
using platform::AudioHostError;
using platform::AudioHostErrorKind;
using platform::DeviceDirection;
using platform::FakeAudioHost;
using platform::SampleFormat;
using testing::ScriptedVadFactory;

// Holds the host and the level channel for one test. Recorders are locals of the test bodies, so
// they are closed before the host they were opened on is destroyed.
class CaptureTest : public ::testing::Test {
protected:
    // The endpoints differ in what they exercise. The default is already 16 kHz mono float, so its
    // samples reach the clip unchanged and can be compared exactly, while the headset needs both
    // mixing down and a 3:1 rate change.
    CaptureTest()
    {
        add("mic", "Built-in Microphone", { 16000, 1, SampleFormat::F32 });
        add("usb", "USB Headset", { 48000, 2, SampleFormat::F32 });
        add("speaker", "Speakers", { 48000, 2, SampleFormat::F32 }, DeviceDirection::Render);
        // A monitor captures what a speaker plays. It can be opened by id but is left out of the
        // device list, and tests below check both.
        add("speaker.monitor", "Monitor of Speakers", { 48000, 2, SampleFormat::F32 }, DeviceDirection::Capture, true);
        host.set_default_input("mic");
    }

    void add(std::string id, std::string name, platform::InputConfig config,
             DeviceDirection direction = DeviceDirection::Capture, bool monitor = false)
    {
        host.add_endpoint({ { std::move(id), std::move(name), direction, monitor }, config });
    }

    // The callback holds its own reference to the channel, so a level sent late by the recorder's
    // thread still has a live channel to go to.
    std::expected<std::unique_ptr<Recorder>, AudioError> open(CaptureConfig config, VadFactory vad = {})
    {
        return open_microphone(
            host, config, [levels = levels](float level) { levels->send(level); }, std::move(vad));
    }

    // Uses EXPECT because a fatal gtest assertion cannot be used in a function that returns a
    // value. On failure the result is null, so callers assert on it before they dereference it.
    std::unique_ptr<Recorder> open_ok(CaptureConfig config, VadFactory vad = {})
    {
        auto recorder = open(std::move(config), std::move(vad));
        EXPECT_TRUE(recorder.has_value()) << (recorder ? "" : recorder.error().message());
        return recorder ? std::move(*recorder) : nullptr;
    }

    // Waits for the level thread. The five seconds are only a bound for a failing test, where the
    // result is empty.
    std::optional<float> next_level() { return levels->receive_for(5s); }

    // The stop's clip with any trim it left done by `vad`, as the dictation ends with it.
    static std::expected<AudioClip, AudioError> stop_clip(Recorder& recorder, const VadFactory& vad = {})
    {
        // A stop may return a recording whose trim is still to be done, so tests that want the
        // final clip go through both steps. With no detector factory given, the second step gets
        // an empty one.
        auto stopped = recorder_stop(recorder);
        if (!stopped)
            return std::unexpected(stopped.error());
        return finish_trim(std::move(*stopped), vad);
    }

    FakeAudioHost host;
    std::shared_ptr<base::Channel<float>> levels = std::make_shared<base::Channel<float>>();
};

// Makes samples that tell their own position: sample i is (from + i) * 1e-5, so index 1200 holds
// 0.012. With `from` set to the length of the previous ramp, two deliveries join into one ramp
// that is bit for bit the same as a single longer one, because the sums are small whole numbers
// that a float holds exactly.
std::vector<float> capture_ramp(std::size_t count, float from = 0.0f)
{
    std::vector<float> samples(count);
    for (std::size_t i = 0; i < count; ++i)
        samples[i] = (from + static_cast<float>(i)) * 1e-5f;
    return samples;
}

// The part before the colon is matched without regard to case, the rest exactly: "PuLsE:usb" opens
// the headset but "pulse:USB" is not found. An id without the prefix, or with another one, is not
// found even if an endpoint of that name exists.
TEST_F(CaptureTest, ChoosesTheDeviceById)
{
    // Either `opened` or `error` is set. The loop picks its branch by `opened` and then reads the
    // other field without checking it, so a new case must fill in one of them.
    struct Case {
        std::optional<std::string> id;
        std::optional<std::string> opened;
        std::optional<std::string> error;
    };
    const Case cases[] = {
        { std::nullopt, "Built-in Microphone", std::nullopt },
        { "pulse:usb", "USB Headset", std::nullopt },
        { "PuLsE:usb", "USB Headset", std::nullopt },
        { "pulse:speaker.monitor", "Monitor of Speakers", std::nullopt },
        { "pulse:USB", std::nullopt, "microphone not found: pulse:USB" },
        { "usb", std::nullopt, "microphone not found: usb" },
        { "wasapi:usb", std::nullopt, "microphone not found: wasapi:usb" },
        { "pulse:", std::nullopt, "microphone not found: pulse:" },
        { "pulse:speaker", std::nullopt, "microphone error: Device does not support input" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id.value_or("(default)"));
        auto recorder = open({ c.id, 0, false });
        if (c.opened) {
            ASSERT_TRUE(recorder.has_value()) << recorder.error().message();
            EXPECT_EQ((*recorder)->device_name(), *c.opened);
        } else {
            ASSERT_FALSE(recorder.has_value());
            EXPECT_EQ(recorder.error().message(), *c.error);
        }
    }
}

// Each injected failure is cleared before the next is set, so that an error can come from one
// cause only.
TEST_F(CaptureTest, OpeningFailuresAreReportedAndLeaveNothingRunning)
{
    host.set_default_input(std::nullopt);
    EXPECT_EQ(open({}).error().kind(), AudioErrorKind::NoMicrophone);
    host.set_default_input("mic");

    // When the devices cannot be listed, a requested id cannot be looked up, and the caller gets
    // the same "not found" as for an unknown id, not the backend's error.
    host.fail_devices(AudioHostError { AudioHostErrorKind::Backend, std::nullopt });
    EXPECT_EQ(open({ "pulse:usb", 0, false }).error().message(), "microphone not found: pulse:usb");
    host.fail_devices(std::nullopt);

    // A refusal while reading the device's format keeps its meaning: it arrives as AccessDenied
    // and not as a general device error.
    host.fail_config(AudioHostError { AudioHostErrorKind::PermissionDenied, std::nullopt });
    EXPECT_EQ(open({}).error().kind(), AudioErrorKind::AccessDenied);
    host.fail_config(std::nullopt);

    host.fail_build(AudioHostError { AudioHostErrorKind::DeviceNotAvailable, "gone" });
    EXPECT_EQ(open({}).error().message(), "microphone disconnected or unavailable: gone");
    host.fail_build(std::nullopt);

    // The endpoint itself is found; it is the sample format, for which there is no conversion,
    // that makes the opening fail.
    add("odd", "Odd", { 48000, 1, SampleFormat::I64 });
    EXPECT_EQ(open({ "pulse:odd", 0, false }).error().message(), "microphone error: unsupported sample format I64");

    // The pre-roll matters here. With one, opening already plays the stream, so a failing play is
    // an opening error; without one it would not show until the start. By then the stream has been
    // built, and the last check is that it was released again.
    host.fail_play(AudioHostError { AudioHostErrorKind::DeviceBusy, "held by another program" });
    EXPECT_EQ(open({ std::nullopt, 300, false }).error().message(), "microphone error: held by another program");
    EXPECT_FALSE(host.stream_alive());
}

TEST_F(CaptureTest, EveryDeviceFormatBecomesMonoFloat)
{
    // Every frame encodes 0.5 on the left and silence on the right in its own format, so one
    // expected value serves the whole table.
    struct Case {
        SampleFormat format;
        std::vector<std::byte> frame; // one stereo frame: left loud, right silent
    };
    // Appends the raw bytes of its arguments in order, in the machine's byte order. The fold over
    // the comma operator runs the inner lambda once per argument, from left to right, which keeps
    // left before right.
    auto bytes = [](auto... values) {
        std::vector<std::byte> out;
        (
            [&] {
                std::byte raw[sizeof values];
                std::memcpy(raw, &values, sizeof values);
                out.insert(out.end(), raw, raw + sizeof values);
            }(),
            ...);
        return out;
    };
    // Half of full scale in each format: 64/128 for I8, (192 - 128)/128 for U8, 16384/32768 for
    // I16, (49152 - 32768)/32768 for U16, 0x400000/2^23 for I24 and 2^30/2^31 for I32. The
    // unsigned formats have their silence at the midpoint, not at zero, and I24 takes four bytes
    // per sample.
    const Case cases[] = {
        { SampleFormat::I8, bytes(std::int8_t { 64 }, std::int8_t { 0 }) },
        { SampleFormat::U8, bytes(std::uint8_t { 192 }, std::uint8_t { 128 }) },
        { SampleFormat::I16, bytes(std::int16_t { 16384 }, std::int16_t { 0 }) },
        { SampleFormat::U16, bytes(std::uint16_t { 49152 }, std::uint16_t { 32768 }) },
        { SampleFormat::I24, bytes(std::int32_t { 0x400000 }, std::int32_t { 0 }) },
        // The top byte of a 24-bit sample is not part of it.
        { SampleFormat::I24, bytes(std::uint32_t { 0x7f400000 }, std::int32_t { 0 }) },
        { SampleFormat::I32, bytes(std::int32_t { 1 << 30 }, std::int32_t { 0 }) },
        { SampleFormat::F32, bytes(0.5f, 0.0f) },
        { SampleFormat::F64, bytes(0.5, 0.0) },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(platform::sample_format_name(c.format)));
        // Declared before the recorder in the same scope, so the recorder is closed first and
        // never outlives its host.
        FakeAudioHost local;
        local.add_endpoint({ { "m", "M", DeviceDirection::Capture, false }, { 16000, 2, c.format } });
        local.set_default_input("m");
        auto recorder = open_microphone(local, {}, {});
        ASSERT_TRUE(recorder.has_value());
        ASSERT_TRUE(recorder_start(**recorder).has_value());
        // Two frames and half of a third: the broken frame is dropped.
        std::vector<std::byte> delivery = c.frame;
        delivery.insert(delivery.end(), c.frame.begin(), c.frame.end());
        // Half a stereo frame is one whole sample, the left one. A converter that counted samples
        // and not frames would let it through as a third value. For I16 the delivery is 4 + 4 + 2
        // = 10 bytes.
        delivery.insert(delivery.end(), c.frame.begin(), c.frame.begin() + static_cast<long>(c.frame.size() / 2));
        ASSERT_TRUE(local.deliver(delivery));
        auto clip = stop_clip(**recorder);
        ASSERT_TRUE(clip.has_value());
        // Mixing down averages the channels: (0.5 + 0) / 2 = 0.25. These fractions are exact in
        // binary, so the comparison needs no tolerance.
        EXPECT_EQ(clip->samples, (std::vector<float> { 0.25f, 0.25f }));
    }
}

// The clip is the held audio followed directly by the recorded audio. A pre-roll that is not full
// is used as it is, without padding.
TEST_F(CaptureTest, PrerollKeepsTheNewestAudioBeforeTheStart)
{
    auto recorder = open_ok({ std::nullopt, 300, false });
    ASSERT_TRUE(recorder);
    EXPECT_TRUE(host.stream_playing()); // a pre-roll needs the stream running while idle
    auto before = capture_ramp(6000);
    ASSERT_TRUE(host.deliver_f32(before));
    ASSERT_TRUE(recorder_start(*recorder).has_value());
    auto during = capture_ramp(1000, 6000);
    ASSERT_TRUE(host.deliver_f32(during));
    auto clip = stop_clip(*recorder);
    ASSERT_TRUE(clip.has_value());
    // 300 ms at 16 kHz: the last 4800 samples from before the start.
    ASSERT_EQ(clip->samples.size(), 5800u);
    // 6000 samples were delivered and 4800 are held, so the oldest one kept is index 6000 - 4800 =
    // 1200.
    EXPECT_EQ(clip->samples.front(), before[1200]);
    EXPECT_EQ(clip->samples.back(), during.back());

    // The queue fills again after the recording and the next one starts with it.
    ASSERT_TRUE(host.deliver_f32(capture_ramp(100)));
    ASSERT_TRUE(recorder_start(*recorder).has_value());
    clip = stop_clip(*recorder);
    ASSERT_TRUE(clip.has_value());
    // Exactly the 100 new samples: nothing of the first recording or its pre-roll comes back.
    EXPECT_EQ(clip->samples.size(), 100u);
}

// Between recordings the pre-roll holds the device's own samples in a ring and converts
// them only at the start: whatever the sizes of the deliveries, the start must see the
// newest 300 ms, oldest first, converted like audio recorded directly.
TEST_F(CaptureTest, PrerollOfDeviceSamplesSurvivesEveryDeliveryPattern)
{
    // The delivery sizes are chosen by where they end in a ring of 4800 frames. For example, 37
    // deliveries of 311 make 11507 frames, which passes the ring's end twice.
    struct Case {
        const char* name;
        std::vector<std::size_t> frames; // per delivery, before the start
        std::size_t stray_bytes;         // half a sample after each delivery, dropped
    };
    // 300 ms at 16 kHz: 4800 frames held.
    const Case cases[] = {
        { "less than the pre-roll", { 1000, 2000 }, 0 },
        { "exactly the pre-roll", { 4800 }, 0 },
        { "one delivery larger than the pre-roll", { 7000 }, 0 },
        { "small deliveries wrapping the ring twice", std::vector<std::size_t>(37, 311), 0 },
        { "a delivery ending on the ring's end, then more", { 2400, 2400, 1000 }, 0 },
        { "a delivery overflowing a partly filled ring", { 4000, 1500 }, 0 },
        { "deliveries straddling the ring's end", { 4000, 1500, 4700, 333 }, 0 },
        { "incomplete frames at the ends of deliveries", { 4000, 1500, 4700, 333 }, 2 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeAudioHost local;
        local.add_endpoint({ { "m", "M", DeviceDirection::Capture, false }, { 16000, 2, SampleFormat::I16 } });
        local.set_default_input("m");
        auto recorder = open_microphone(local, { std::nullopt, 300, false }, {});
        ASSERT_TRUE(recorder.has_value());
        // Frame n holds n (mod 16384) in the left channel and silence in the right, so
        // each mono sample names its frame, and a ring that split a frame shows.
        std::int16_t next = 0;
        // The counter runs on across calls, so the frames delivered before and after the start
        // form one sequence. The longest case uses 11517 frames, below 16384, so no number occurs
        // twice and a swapped or repeated block cannot go unnoticed.
        auto frames_of = [&](std::size_t count) {
            std::vector<std::byte> bytes;
            for (std::size_t i = 0; i < count; ++i) {
                std::int16_t left = next, right = 0;
                next = static_cast<std::int16_t>((next + 1) % 16384);
                std::byte raw[4];
                std::memcpy(raw, &left, 2);
                std::memcpy(raw + 2, &right, 2);
                bytes.insert(bytes.end(), raw, raw + 4);
            }
            // The stray bytes follow the whole frames. If they were kept, the left and right
            // channels of later frames would be shifted by one sample, and the 0x7f bytes would
            // themselves show as a very loud value.
            bytes.insert(bytes.end(), c.stray_bytes, std::byte { 0x7f });
            return bytes;
        };
        std::size_t total = 0;
        for (std::size_t count : c.frames) {
            ASSERT_TRUE(local.deliver(frames_of(count)));
            total += count;
        }
        ASSERT_TRUE(recorder_start(**recorder).has_value());
        ASSERT_TRUE(local.deliver(frames_of(10)));
        auto clip = stop_clip(**recorder);
        ASSERT_TRUE(clip.has_value());

        // The pre-roll holds what was delivered, up to its capacity. With deliveries of 4000 and
        // 1500 the total is 5500, 4800 are held, and the clip begins with frame 700.
        std::size_t held = std::min<std::size_t>(total, 4800);
        ASSERT_EQ(clip->samples.size(), held + 10);
        for (std::size_t i = 0; i < clip->samples.size(); ++i) {
            auto frame = static_cast<float>((total - held + i) % 16384);
            // 0x1p-15f is 1/32768, the scale of a 16-bit sample, and 0.5 is the average with the
            // silent right channel. Frame 700 is therefore expected as 700 / 65536. Both factors
            // are powers of two, so equality is exact.
            ASSERT_EQ(clip->samples[i], frame * 0x1p-15f * 0.5f) << "sample " << i;
        }
    }
}

// A stream kept open for the pre-roll waits in large fragments between recordings (few
// wake-ups while idle) and in small ones while recording (the level meter, the live
// path); one opened per recording stays small.
TEST_F(CaptureTest, TheStreamIsRelaxedOnlyBetweenRecordingsOfAPreroll)
{
    using platform::CaptureLatency;
    for (std::uint32_t preroll : { 300u, 0u }) {
        SCOPED_TRACE(preroll);
        auto recorder = open_ok({ std::nullopt, preroll, false });
        ASSERT_TRUE(recorder);
        // Without a pre-roll nothing has to be switched, so the idle value is Low as well. Stop
        // and cancel are separate ways out of a recording, and both must restore the idle value.
        auto idle = preroll > 0 ? CaptureLatency::Relaxed : CaptureLatency::Low;
        EXPECT_EQ(host.stream_latency(), idle);
        ASSERT_TRUE(recorder_start(*recorder).has_value());
        EXPECT_EQ(host.stream_latency(), CaptureLatency::Low);
        ASSERT_TRUE(recorder_stop(*recorder).has_value());
        EXPECT_EQ(host.stream_latency(), idle);
        ASSERT_TRUE(recorder_start(*recorder).has_value());
        EXPECT_EQ(host.stream_latency(), CaptureLatency::Low);
        recorder_cancel(*recorder);
        EXPECT_EQ(host.stream_latency(), idle);
    }
}

// The capacity is counted in frames at the device's own rate. Had it been counted at 16 kHz, only
// 4800 device frames would be held, and they would make 1600 samples.
TEST_F(CaptureTest, PrerollCapacityFollowsTheDeviceRate)
{
    auto recorder = open_ok({ "pulse:usb", 300, false });
    ASSERT_TRUE(recorder);
    // More than the 14400 frames that fit, so the length of the clip is set by the capacity and
    // not by the delivery.
    ASSERT_TRUE(host.deliver_f32(std::vector<float>(2 * 20000, 0.1f))); // 20000 stereo frames
    ASSERT_TRUE(recorder_start(*recorder).has_value());
    auto clip = stop_clip(*recorder);
    ASSERT_TRUE(clip.has_value());
    // 14400 frames at 48 kHz make 4800 samples at 16 kHz.
    EXPECT_EQ(clip->samples.size(), 4800u);
}

TEST_F(CaptureTest, WithoutPrerollTheStreamRunsOnlyWhileRecording)
{
    auto recorder = open_ok({});
    ASSERT_TRUE(recorder);
    EXPECT_FALSE(host.stream_playing());
    // The host refuses a delivery while the stream is not playing, which is why other tests assert
    // that their deliveries succeed.
    EXPECT_FALSE(host.deliver_f32(capture_ramp(100)));

    ASSERT_TRUE(recorder_start(*recorder).has_value());
    EXPECT_TRUE(host.stream_playing());
    // A start right away and a stop: an empty, silent clip.
    auto clip = stop_clip(*recorder);
    ASSERT_TRUE(clip.has_value());
    EXPECT_TRUE(clip->samples.empty());
    EXPECT_TRUE(clip->silent);
    EXPECT_FALSE(host.stream_playing());

    // The first stop ended the recording, so a second one is an error and does not return the old
    // clip again.
    EXPECT_EQ(recorder_stop(*recorder).error().kind(), AudioErrorKind::NotRecording);
}

// A start during a recording succeeds but neither clears the audio so far nor begins anew. The two
// ramps join into one of 1000 samples only if both halves are kept in order.
TEST_F(CaptureTest, SecondStartChangesNothing)
{
    auto recorder = open_ok({});
    ASSERT_TRUE(recorder);
    ASSERT_TRUE(recorder_start(*recorder).has_value());
    ASSERT_TRUE(host.deliver_f32(capture_ramp(500)));
    ASSERT_TRUE(recorder_start(*recorder).has_value());
    ASSERT_TRUE(host.deliver_f32(capture_ramp(500, 500)));
    auto clip = stop_clip(*recorder);
    ASSERT_TRUE(clip.has_value());
    EXPECT_EQ(clip->samples, capture_ramp(1000));
}

TEST_F(CaptureTest, StreamErrorsAreReportedOnceAtTheNextStartOrStop)
{
    auto recorder = open_ok({});
    ASSERT_TRUE(recorder);

    // Overruns are routine and never reported.
    ASSERT_TRUE(host.raise_error({ AudioHostErrorKind::BufferXrun, std::nullopt }));
    ASSERT_TRUE(recorder_start(*recorder).has_value());
    recorder_cancel(*recorder);

    // An error while idle: the next start fails with it and starts nothing.
    ASSERT_TRUE(host.raise_error({ AudioHostErrorKind::Backend, "first" }));
    // Two errors are waiting when the start comes. Just one is returned, here the later one, and
    // the other does not turn up at a subsequent call.
    ASSERT_TRUE(host.raise_error({ AudioHostErrorKind::DeviceNotAvailable, "unplugged" }));
    auto failed = recorder_start(*recorder);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().message(), "microphone disconnected or unavailable: unplugged");
    EXPECT_EQ(recorder_stop(*recorder).error().kind(), AudioErrorKind::NotRecording);
    // Reporting the error used it up, so the same recorder can start again without being reopened.
    ASSERT_TRUE(recorder_start(*recorder).has_value());

    // Mid-recording with audio: the recording is kept.
    ASSERT_TRUE(host.deliver_f32(capture_ramp(300)));
    // Audio counts for more than the error: the stop returns the 300 samples as a success. The
    // start that follows succeeds too, so the error is not held back for it.
    ASSERT_TRUE(host.raise_error({ AudioHostErrorKind::DeviceNotAvailable, std::nullopt }));
    auto clip = stop_clip(*recorder);
    ASSERT_TRUE(clip.has_value());
    EXPECT_EQ(clip->samples.size(), 300u);

    // Mid-recording with nothing recorded: the error is the result.
    ASSERT_TRUE(recorder_start(*recorder).has_value());
    // No audio was delivered since the start, so there is nothing to save and the stop fails with
    // the stream's error. The next start is free of it.
    ASSERT_TRUE(host.raise_error({ AudioHostErrorKind::PermissionDenied, std::nullopt }));
    EXPECT_EQ(recorder_stop(*recorder).error().kind(), AudioErrorKind::AccessDenied);
    ASSERT_TRUE(recorder_start(*recorder).has_value());
}

// The recording state must not be set when the stream fails to play. Otherwise the stop below
// would return an empty clip, and the retry would count as a second start.
TEST_F(CaptureTest, FailedPlayLeavesTheRecorderIdle)
{
    auto recorder = open_ok({});
    ASSERT_TRUE(recorder);
    host.fail_play(AudioHostError { AudioHostErrorKind::DeviceBusy, std::nullopt });
    EXPECT_EQ(recorder_start(*recorder).error().kind(), AudioErrorKind::Device);
    EXPECT_EQ(recorder_stop(*recorder).error().kind(), AudioErrorKind::NotRecording);
    host.fail_play(std::nullopt);
    EXPECT_TRUE(recorder_start(*recorder).has_value());
}

// The meter follows a louder window immediately, but a quieter one lowers it to 0.6 of the
// previous level at most: 1, then 0.6, 0.36 and 0.216. The final square jumps straight back to 1.
TEST_F(CaptureTest, LevelsRiseAtOnceAndFallSmoothly)
{
    // 300 Hz: a level window of 10 samples.
    add("slow", "Slow", { 300, 1, SampleFormat::F32 });
    auto recorder = open_ok({ "pulse:slow", 0, false });
    ASSERT_TRUE(recorder);
    ASSERT_TRUE(recorder_start(*recorder).has_value());

    // Alternating full-scale samples have an RMS of 1, which is above the top of the level scale,
    // so the raw level of this window is exactly 1.
    std::vector<float> square(10);
    for (std::size_t i = 0; i < square.size(); ++i)
        square[i] = i % 2 ? -1.0f : 1.0f;
    std::vector<float> quiet(10, 0.0f);
    const std::pair<const std::vector<float>*, float> steps[] = {
        { &square, 1.0f }, { &quiet, 0.6f }, { &quiet, 0.36f }, { &quiet, 0.216f }, { &square, 1.0f },
    };
    for (auto [window, expected] : steps) {
        // Half a window first: no level until the window is full.
        ASSERT_TRUE(host.deliver_f32(std::span(*window).first(5)));
        ASSERT_TRUE(host.deliver_f32(std::span(*window).subspan(5)));
        // Taking the level before the next window is delivered keeps levels and windows paired one
        // to one.
        auto level = next_level();
        ASSERT_TRUE(level.has_value());
        EXPECT_NEAR(*level, expected, 1e-6f);
    }
    // Cancelling sends a closing zero at once, without the gradual fall, so that a meter does not
    // stay at its last level. Here that level was 1.
    recorder_cancel(*recorder);
    auto closing = next_level();
    ASSERT_TRUE(closing.has_value());
    EXPECT_EQ(*closing, 0.0f);

    // Cancelling while idle says nothing.
    recorder_cancel(*recorder);
    ASSERT_TRUE(recorder_start(*recorder).has_value());
    ASSERT_TRUE(host.deliver_f32(quiet));
    auto silent = next_level();
    ASSERT_TRUE(silent.has_value());
    // The new recording starts its meter afresh. If the level of the last square had been carried
    // over, this window would give 0.6.
    EXPECT_EQ(*silent, 0.0f);
}

TEST_F(CaptureTest, LevelScale)
{
    EXPECT_EQ(level_from_rms(0.0f), 0.0f);
    EXPECT_EQ(level_from_rms(std::nanf("")), 0.0f);
    EXPECT_EQ(level_from_rms(std::pow(10.0f, -56.0f / 20.0f)), 0.0f);
    EXPECT_EQ(level_from_rms(std::pow(10.0f, -11.0f / 20.0f)), 1.0f);
    EXPECT_NEAR(level_from_rms(std::pow(10.0f, -33.5f / 20.0f)), 0.5f, 1e-4f);
}

TEST_F(CaptureTest, ClosingEndsTheLevelThreadWithoutAFurtherCall)
{
    add("slow", "Slow", { 300, 1, SampleFormat::F32 });
    auto recorder = open_ok({ "pulse:slow", 0, false });
    ASSERT_TRUE(recorder);
    ASSERT_TRUE(recorder_start(*recorder).has_value());
    ASSERT_TRUE(host.deliver_f32(std::vector<float>(10, 0.5f)));
    // Takes the one level that the full window produced, so that anything found in the channel
    // after the closing must have been sent by the closing itself.
    ASSERT_TRUE(next_level().has_value());
    recorder.reset(); // joins the level thread
    EXPECT_FALSE(host.stream_alive());
    // Unlike a cancel, closing during a recording sends no final zero. The thread has been joined
    // by now, so an empty channel means that nothing more will come.
    EXPECT_FALSE(levels->try_receive().has_value());
}

// Joined in order, the live pulls must equal the clip exactly, pre-roll included. The headset
// covers the path with rate conversion, where samples can be held back between deliveries, and the
// microphone the path without it.
TEST_F(CaptureTest, LivePullsAndTheClipHoldTheSameAudio)
{
    for (const char* id : { "pulse:usb", "pulse:mic" }) {
        SCOPED_TRACE(id);
        auto recorder = open_ok({ id, 300, false });
        ASSERT_TRUE(recorder);
        bool stereo = std::string(id) == "pulse:usb";
        // The fixed seed gives the same sizes and samples on each run with a given standard
        // library, so a failure can be repeated.
        std::mt19937 random(11);
        std::uniform_int_distribution<std::size_t> piece(1, 4000);
        std::normal_distribution<float> noise(0.0f, 0.1f);
        auto deliver = [&] {
            // The size is drawn in frames and doubled for stereo, so no delivery ends in the
            // middle of a frame.
            std::vector<float> block(piece(random) * (stereo ? 2 : 1));
            for (auto& x : block)
                x = noise(random);
            ASSERT_TRUE(host.deliver_f32(block));
        };
        deliver(); // pre-roll
        ASSERT_TRUE(recorder_start(*recorder).has_value());
        std::vector<float> live;
        for (int round = 0; round < 40; ++round) {
            deliver();
            // Pulling in every third round lets several deliveries pile up between pulls, so a
            // pull has to return the backlog and not just the newest block.
            if (round % 3 == 0) {
                auto pulled = take_stream_samples(*recorder);
                live.insert(live.end(), pulled.begin(), pulled.end());
            }
        }
        auto clip = stop_clip(*recorder);
        ASSERT_TRUE(clip.has_value());
        // After the stop, what the clip holds beyond the last pull is still available, once. The
        // check at the end of the loop confirms that a further pull is empty.
        auto tail = take_stream_samples(*recorder);
        live.insert(live.end(), tail.begin(), tail.end());
        EXPECT_EQ(live, clip->samples);
        EXPECT_TRUE(take_stream_samples(*recorder).empty());
    }
}

// The audio is 192000 floats, or 96000 stereo frames: two seconds at 48 kHz and so 32000 samples
// at 16 kHz. It comes in 20 deliveries of 9600 floats, and converting it piece by piece must not
// gain or lose a sample at the joints.
TEST_F(CaptureTest, WholeConversionEqualsTheLivePath)
{
    // The same audio stopped with and without live pulls gives the same clip length.
    std::vector<float> audio(2 * 48000 * 2, 0.05f);
    std::vector<std::size_t> lengths;
    for (bool pull : { false, true }) {
        auto recorder = open_ok({ "pulse:usb", 0, false });
        ASSERT_TRUE(recorder);
        ASSERT_TRUE(recorder_start(*recorder).has_value());
        for (std::size_t at = 0; at < audio.size(); at += 9600) {
            ASSERT_TRUE(host.deliver_f32(std::span(audio).subspan(at, 9600)));
            if (pull)
                take_stream_samples(*recorder);
        }
        auto clip = stop_clip(*recorder);
        ASSERT_TRUE(clip.has_value());
        lengths.push_back(clip->samples.size());
    }
    EXPECT_EQ(lengths, (std::vector<std::size_t> { 32000, 32000 }));
}

// The trim must not depend on who converted the audio, so both rounds expect the same cut: samples
// 21600 up to but not including 57056 of the recording, which is 35456 samples.
TEST_F(CaptureTest, StopTrimsToTheSpeechWithOrWithoutLivePulls)
{
    ScriptedVadFactory vad;
    vad.speech(100, 200);
    for (bool pull : { false, true }) {
        SCOPED_TRACE(pull ? "with live pulls" : "without");
        auto recorder = open_ok({ std::nullopt, 0, true }, vad.factory());
        ASSERT_TRUE(recorder);
        ASSERT_TRUE(recorder_start(*recorder).has_value());
        auto audio = capture_ramp(100000);
        for (std::size_t at = 0; at < audio.size(); at += 3333) {
            // 3333 does not divide 100000: after 30 full deliveries 10 samples remain. The minimum
            // keeps the last span inside the vector, since a longer one would be undefined
            // behaviour.
            ASSERT_TRUE(host.deliver_f32(std::span(audio).subspan(at, std::min<std::size_t>(3333, audio.size() - at))));
            if (pull)
                take_stream_samples(*recorder);
        }
        auto clip = stop_clip(*recorder, vad.factory());
        ASSERT_TRUE(clip.has_value());
        // Asserted, not just expected, because front() on an empty clip is undefined.
        ASSERT_EQ(clip->samples.size(), 57056u - 21600u);
        EXPECT_EQ(clip->samples.front(), audio[21600]);
    }
}

TEST_F(CaptureTest, WithoutALiveConsumerTheStopKeepsNoSecondCopy)
{
    // With trimming on, the worker converts the recording while it grows even when
    // nothing pulls live audio. The stop must then not keep the converted audio a
    // second time as a tail for a puller that does not exist.
    ScriptedVadFactory vad;
    auto recorder = open_ok({ std::nullopt, 0, true }, vad.factory());
    ASSERT_TRUE(recorder);
    ASSERT_TRUE(recorder_start(*recorder).has_value());
    ASSERT_TRUE(host.deliver_f32(capture_ramp(20000)));
    auto deadline = std::chrono::steady_clock::now() + 20s;
    // Waits until a detector has been made, which shows that the worker has taken up this
    // recording. Stopping sooner could pass without the case under test having happened.
    while (vad.created->load() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    ASSERT_GT(vad.created->load(), 0) << "the live worker never started on the recording";
    auto clip = stop_clip(*recorder, vad.factory());
    ASSERT_TRUE(clip.has_value());
    // No speech was scripted, and the recording then stays whole instead of being cut to nothing.
    EXPECT_EQ(clip->samples.size(), 20000u);
    EXPECT_TRUE(take_stream_samples(*recorder).empty());
}

// The program's first detector loads the detector's model, which takes seconds on a
// busy machine. A dictation pulls live audio and stops while that load runs, and may
// close the microphone right after: none of it may wait for the load (a held-up stop
// lets the recording run on past the release), the clip ends at the stop, and the trim
// the stop could not do is done once a detector can be had.
TEST_F(CaptureTest, AStopDuringTheFirstDetectorsLoadEndsTheClipThere)
{
    // In the first case the recorder lives on and its pre-roll keeps running; in the second it is
    // destroyed while its worker is still inside the factory.
    enum class Microphone { KeptReady, ClosedAfterTheStop };
    for (auto microphone : { Microphone::KeptReady, Microphone::ClosedAfterTheStop }) {
        SCOPED_TRACE(microphone == Microphone::KeptReady ? "kept ready" : "closed after the stop");
        ScriptedVadFactory scripted;
        scripted.speech(100, 200);
        // Shared with the factory: a worker left in it outlives the recorder.
        auto loading = std::make_shared<base::Channel<bool>>();
        auto loaded = std::make_shared<base::Channel<bool>>(); // closed: the load may end
        auto first = std::make_shared<std::atomic<bool>>(true);
        // exchange returns true to the first caller only, so exactly one call is held and later
        // ones pass straight through. The flag and the channels are shared pointers, so copies of
        // the factory share them, and they stay alive for a worker that is left behind.
        VadFactory held_first_load = [loading, loaded, first, inner = scripted.factory()] {
            if (first->exchange(false)) {
                loading->send(true);
                (void)loaded->receive();
            }
            return inner();
        };
        auto recorder = open_ok({ std::nullopt, 300, true }, held_first_load);
        ASSERT_TRUE(recorder);
        ASSERT_TRUE(recorder_start(*recorder).has_value());
        auto spoken = capture_ramp(100000);
        ASSERT_TRUE(host.deliver_f32(spoken));
        // From here on the worker is known to be inside the held load, so the pull, the stop and
        // the closing below really do overlap it.
        ASSERT_TRUE(loading->receive_for(20s).has_value()) << "the live worker never asked for a detector";

        // The dictation thread: a live pull, the stop and perhaps the closing, all while
        // the load is held.
        base::Channel<std::expected<StoppedRecording, AudioError>> stops;
        std::size_t pulled = 0;
        // Runs on its own thread so that a stop that waits for the load shows up as a timeout
        // below and does not hang the test.
        std::thread dictation([&] {
            pulled = take_stream_samples(*recorder).size();
            auto stopped = recorder_stop(*recorder);
            if (microphone == Microphone::ClosedAfterTheStop)
                recorder.reset();
            stops.send(std::move(stopped));
        });
        auto stopped = stops.receive_for(20s);
        // Only with the recorder still open is there a stream to deliver to. The ramp continues
        // where the spoken one ended, so samples that slipped into the clip would make it longer
        // than `spoken`.
        if (microphone == Microphone::KeptReady) {
            // Said after the stop, into the pre-roll: never part of its clip.
            ASSERT_TRUE(host.deliver_f32(capture_ramp(50000, 100000)));
        }
        // The load is released before the join, since a stop that did wait for it could not return
        // otherwise. The join in turn comes before `pulled` and `recorder` are read, because the
        // other thread writes them.
        loaded->close();
        dictation.join();
        ASSERT_TRUE(stopped.has_value()) << "the stop waited for the detector's model";
        ASSERT_TRUE(stopped->has_value()) << stopped->error().message();
        EXPECT_EQ(pulled, spoken.size());
        // The stop marks the trim as still to be done and returns the recording at full length,
        // 100000 samples, instead of waiting or dropping the trim without a word.
        EXPECT_EQ((*stopped)->trim_left, TrimLeft::Yes);
        EXPECT_EQ((*stopped)->clip.samples, spoken);
        if (recorder) {
            EXPECT_TRUE(take_stream_samples(*recorder).empty()) << "the pull handed it all out already";
        }

        // Uses the plain scripted factory, which is never held. The result has the same bounds as
        // a trim done in the usual way, so postponing it does not change the clip.
        auto clip = finish_trim(std::move(**stopped), scripted.factory());
        ASSERT_EQ(clip.samples.size(), 57056u - 21600u);
        EXPECT_EQ(clip.samples.front(), spoken[21600]);
    }
}

// A cancel ends the recording without a result: nothing is left for a pull or a stop, and the next
// recording contains only its own 10 samples.
TEST_F(CaptureTest, CancelDropsTheRecordingAndTheLiveTail)
{
    auto recorder = open_ok({});
    ASSERT_TRUE(recorder);
    ASSERT_TRUE(recorder_start(*recorder).has_value());
    ASSERT_TRUE(host.deliver_f32(capture_ramp(1000)));
    EXPECT_EQ(take_stream_samples(*recorder).size(), 1000u);
    recorder_cancel(*recorder);
    EXPECT_FALSE(host.stream_playing());
    EXPECT_TRUE(take_stream_samples(*recorder).empty());
    EXPECT_EQ(recorder_stop(*recorder).error().kind(), AudioErrorKind::NotRecording);

    ASSERT_TRUE(recorder_start(*recorder).has_value());
    ASSERT_TRUE(host.deliver_f32(capture_ramp(10)));
    auto clip = stop_clip(*recorder);
    ASSERT_TRUE(clip.has_value());
    EXPECT_EQ(clip->samples.size(), 10u);
}

TEST_F(CaptureTest, ListsCaptureDevicesWithTheDefaultMarked)
{
    auto devices = list_input_devices(host);
    ASSERT_TRUE(devices.has_value());
    // Of the four endpoints the speaker is missing because it renders, and the monitor because it
    // is not a microphone, although its id can still be opened.
    ASSERT_EQ(devices->size(), 2u);
    EXPECT_EQ((*devices)[0].id, "pulse:mic");
    EXPECT_EQ((*devices)[0].name, "Built-in Microphone");
    EXPECT_TRUE((*devices)[0].is_default);
    EXPECT_EQ((*devices)[1].id, "pulse:usb");
    EXPECT_FALSE((*devices)[1].is_default);

    // Every listed id opens its device.
    for (const auto& device : *devices) {
        // Listed ids carry the "pulse:" prefix that opening requires, so they can be stored and
        // passed back as they are.
        auto recorder = open({ device.id, 0, false });
        ASSERT_TRUE(recorder.has_value());
        EXPECT_EQ((*recorder)->device_name(), device.name);
    }

    // Here a failed listing is an error of its own. It is not turned into an empty list, which
    // would look like a machine without microphones.
    host.fail_devices(AudioHostError { AudioHostErrorKind::HostUnavailable, std::nullopt });
    EXPECT_EQ(list_input_devices(host).error().kind(), AudioErrorKind::Device);
}

} // namespace
} // namespace tobrin::audio
