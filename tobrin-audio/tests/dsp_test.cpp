/*
 * Checks three steps of audio preparation: conversion to 16 kHz, trimming to speech, and measuring
 * a clip's peak, length and silence. Inputs are computed so that exact answers are known: a sine
 * can be compared across sample rates, and a ramp whose samples hold their own index shows where a
 * cut began. Trimming takes speech probabilities per 256-sample frame from small fake detectors.
 * The streaming variants are fed pieces of random size and must agree with the one-pass functions.
 */
#include "tobrin-audio/dsp.h"

#include "scripted_vad.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

namespace tobrin::audio {
namespace {

using testing::ScriptedVadFactory;

// Phase comes from the sample's index and rate, so sines made at different rates trace the same
// wave: sample 4800 at 48000 Hz and sample 1600 at 16000 Hz both stand for 0.1 s.
std::vector<float> sine(std::uint32_t rate, std::size_t count, double frequency = 440.0, float amplitude = 0.5f)
{
    std::vector<float> samples(count);
    for (std::size_t i = 0; i < count; ++i)
        samples[i] = amplitude
                     * static_cast<float>(std::sin(2.0 * std::numbers::pi * frequency * static_cast<double>(i) / rate));
    return samples;
}

TEST(ResampleTo16k, GivesExactlyTheConvertedLength)
{
    struct Case {
        std::size_t count;
        std::uint32_t rate;
        std::size_t expected;
    };
    // The expected length is count * 16000 / rate rounded up: 7 samples at 44100 Hz come to 2.54,
    // so 3, and one sample at 48000 Hz still yields one.
    const Case cases[] = {
        { 48000, 48000, 16000 }, { 44100, 44100, 16000 }, { 1, 48000, 1 },         { 3, 8000, 6 },
        { 0, 48000, 0 },         { 1000, 16000, 1000 },   { 22050, 22050, 16000 }, { 7, 44100, 3 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.count << " samples at " << c.rate);
        auto converted = resample_to_16k(sine(c.rate, c.count), c.rate);
        ASSERT_TRUE(converted.has_value());
        EXPECT_EQ(converted->size(), c.expected);
    }
}

TEST(ResampleTo16k, RateZeroIsAnError)
{
    auto converted = resample_to_16k(std::vector<float>(10, 0.1f), 0);
    ASSERT_FALSE(converted.has_value());
    EXPECT_EQ(converted.error().message(), "resampling failed: input sample rate is 0");
}

TEST(ResampleTo16k, OutputIsAlignedWithTheInput)
{
    // A sine converted must still be the same sine at the same phase: any delay left
    // in the output shows as a large difference.
    for (std::uint32_t rate : { 48000u, 44100u, 8000u }) {
        SCOPED_TRACE(rate);
        auto converted = resample_to_16k(sine(rate, rate), rate);
        ASSERT_TRUE(converted.has_value());
        auto reference = sine(16000, 16000);
        float worst = 0.0f;
        // The outer 800 samples (50 ms) at each end are left out, since a filter lacks neighbours
        // where the sine is cut off. In between the limit is strict: at 440 Hz and amplitude 0.5,
        // a delay of one output sample would already differ by up to about 0.086.
        for (std::size_t i = 800; i < 15200; ++i)
            worst = std::max(worst, std::fabs((*converted)[i] - reference[i]));
        EXPECT_LT(worst, 0.01f);
    }
}

TEST(StreamResampler, PiecesAddUpToTheWholeConversion)
{
    for (std::uint32_t rate : { 48000u, 44100u, 16000u }) {
        SCOPED_TRACE(rate);
        auto input = sine(rate, rate * 2 + 123);
        auto state = new_stream_resampler(rate);
        ASSERT_TRUE(state.has_value());
        std::vector<float> streamed;
        std::mt19937 random(rate);
        std::uniform_int_distribution<std::size_t> piece(0, 3000);
        // A piece may be empty, as the distribution starts at 0; the chunk call must succeed then
        // too, and the loop draws again. Seeding with the rate keeps a failing sequence
        // repeatable.
        for (std::size_t at = 0; at < input.size();) {
            std::size_t count = std::min(piece(random), input.size() - at);
            auto output = resample_stream_chunk(*state, std::span(input).subspan(at, count));
            ASSERT_TRUE(output.has_value());
            streamed.insert(streamed.end(), output->begin(), output->end());
            at += count;
            // Input that is not converted yet waits in the state; this bound shows that it does
            // not grow with the stream.
            EXPECT_LT(state->pending.size(), 1024u);
        }
        auto flushed = flush_stream_resampler(*state);
        ASSERT_TRUE(flushed.has_value());
        streamed.insert(streamed.end(), flushed->begin(), flushed->end());

        auto whole = resample_to_16k(input, rate);
        ASSERT_TRUE(whole.has_value());
        ASSERT_EQ(streamed.size(), whole->size());
        EXPECT_EQ(state->produced, streamed.size());
        for (std::size_t i = 0; i < streamed.size(); ++i)
            ASSERT_NEAR(streamed[i], (*whole)[i], 1e-5f) << "sample " << i;
    }
}

TEST(StreamResampler, SixteenKilohertzPassesThroughUnchanged)
{
    auto state = new_stream_resampler(16000);
    ASSERT_TRUE(state.has_value());
    EXPECT_EQ(state->resampler, nullptr);
    auto input = sine(16000, 777);
    auto output = resample_stream_chunk(*state, input);
    ASSERT_TRUE(output.has_value());
    EXPECT_EQ(*output, input);
    auto flushed = flush_stream_resampler(*state);
    ASSERT_TRUE(flushed.has_value());
    EXPECT_TRUE(flushed->empty());
}

std::vector<float> ramp(std::size_t count)
{
    std::vector<float> samples(count);
    for (std::size_t i = 0; i < count; ++i)
        samples[i] = static_cast<float>(i);
    return samples;
}

TEST(TrimToSpeech, KeepsTheSpeechWithItsMargins)
{
    struct Case {
        const char* name;
        std::size_t samples;
        std::vector<std::pair<std::size_t, std::size_t>> speech; // frame ranges, inclusive
        std::size_t begin;
        std::size_t end;
    };
    // Speech needs a run of at least three frames. The kept range begins 4000 samples before the
    // first run and ends 5600 after the last, clamped to the input: frames 100 to 200 give 100 *
    // 256 - 4000 = 21600 and 201 * 256 + 5600 = 57056. With no such run the whole input is kept.
    const Case cases[] = {
        { "speech in frames 100 to 200", 100000, { { 100, 200 } }, 21600, 57056 },
        { "speech from the first frame", 100000, { { 0, 2 } }, 0, 768 + 5600 },
        { "speech up to a short last frame", 1000, { { 0, 3 } }, 0, 1000 },
        { "two speech stretches keep everything between",
          200000,
          { { 100, 110 }, { 500, 502 } },
          21600,
          503 * 256 + 5600 },
        { "runs of two frames never count", 100000, { { 10, 11 }, { 20, 21 }, { 30, 31 } }, 0, 100000 },
        { "no speech at all", 50000, {}, 0, 50000 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedVadFactory vad;
        for (auto [first, last] : c.speech)
            vad.speech(first, last);
        auto input = ramp(c.samples);
        auto trimmed = trim_to_speech(input, vad.factory());
        ASSERT_EQ(trimmed.size(), c.end - c.begin);
        if (!trimmed.empty()) {
            EXPECT_EQ(trimmed.front(), static_cast<float>(c.begin));
        }
        // One detector must serve the whole pass: a second one would start the script over at
        // frame 0.
        EXPECT_EQ(*vad.created, 1);
    }
}

TEST(TrimToSpeech, NanAndBorderlineProbabilities)
{
    ScriptedVadFactory vad;
    vad.speech(10, 12, 0.5f);          // exactly the threshold counts
    vad.speech(40, 42, std::nanf("")); // NaN is not speech
    vad.speech(60, 62, 0.49f);
    auto trimmed = trim_to_speech(ramp(30000), vad.factory());
    // Only the run at exactly 0.5 counts. Its start, 10 * 256 - 4000, is negative and becomes 0,
    // which leaves 8928 samples; had the NaN run counted, the end would be 43 * 256 + 5600 =
    // 16608.
    EXPECT_EQ(trimmed.size(), 13 * 256 + 5600 - 0);
}

TEST(SpeechTrimmer, FedInPiecesMatchesTheWholePass)
{
    ScriptedVadFactory vad;
    vad.speech(50, 80);
    vad.speech(300, 305);
    auto input = ramp(100003);
    auto whole = trim_to_speech(input, vad.factory());

    // A new detector from the same factory reads the script from frame 0, so both passes get the
    // same answers. The random pieces do not line up with the 256-sample frames, so the trimmer
    // has to assemble frames across feed calls.
    SpeechTrimmer trimmer(vad.factory()());
    std::mt19937 random(3);
    std::uniform_int_distribution<std::size_t> piece(0, 700);
    for (std::size_t at = 0; at < input.size();) {
        std::size_t count = std::min(piece(random), input.size() - at);
        trimmer.feed(std::span(input).subspan(at, count));
        at += count;
    }
    auto [begin, end] = trimmer.finish();
    ASSERT_EQ(end - begin, whole.size());
    EXPECT_EQ(input[begin], whole.front());
}

TEST(SpeechTrimmer, TellsNoSpeechFromSpeechThroughout)
{
    // finish() keeps everything in both cases; finish_speech() tells them apart.
    ScriptedVadFactory silence;
    SpeechTrimmer quiet(silence.factory()());
    quiet.feed(ramp(5000));
    EXPECT_EQ(quiet.finish_speech(), std::nullopt);

    // Two speech frames are not yet a run: still nothing.
    ScriptedVadFactory short_burst;
    short_burst.speech(3, 4);
    SpeechTrimmer burst(short_burst.factory()());
    burst.feed(ramp(5000));
    EXPECT_EQ(burst.finish_speech(), std::nullopt);

    ScriptedVadFactory everywhere;
    // 5000 samples make 20 frames, the last one with 136 samples. The range must still end at
    // 5000, not at the padded 5120.
    everywhere.speech(0, 19);
    SpeechTrimmer speaking(everywhere.factory()());
    speaking.feed(ramp(5000));
    using Range = std::pair<std::size_t, std::size_t>;
    EXPECT_EQ(speaking.finish_speech(), Range(0, 5000));
}

TEST(TrimToSpeech, ShortLastFrameIsPaddedWithZeros)
{
    // Overwrites its copy on each call, so the final frame is what remains. The copy lives outside
    // because the detector is handed over to the trimming and cannot be asked afterwards.
    struct Capture final : VoiceActivityDetector {
        std::vector<float>* last;
        explicit Capture(std::vector<float>* into)
            : last(into)
        {
        }
        float speech_probability(std::span<const float, kVadFrameSamples> frame) override
        {
            last->assign(frame.begin(), frame.end());
            return 0.0f;
        }
    };
    std::vector<float> last;
    std::vector<float> input(300, 0.25f);
    trim_to_speech(input, [&] { return std::make_unique<Capture>(&last); });
    ASSERT_EQ(last.size(), 256u);
    // 300 samples are one full frame and 44 more: index 43 is the last real sample, and zeros fill
    // 44 to 255.
    EXPECT_EQ(last[43], 0.25f);
    EXPECT_EQ(last[44], 0.0f);
    EXPECT_EQ(last[255], 0.0f);
}

TEST(MakeAudioClip, MeasuresPeakDurationAndSilence)
{
    auto empty = make_audio_clip({});
    EXPECT_EQ(empty.sample_rate, 16000u);
    EXPECT_EQ(empty.duration_secs, 0.0f);
    EXPECT_EQ(empty.peak, 0.0f);
    EXPECT_TRUE(empty.silent);

    auto with_nan = make_audio_clip({ 0.1f, std::nanf(""), -0.7f, 0.2f });
    EXPECT_EQ(with_nan.peak, 0.7f);
    // NaN windows do not count as loud.
    EXPECT_TRUE(make_audio_clip(std::vector<float>(16000, std::nanf(""))).silent);

    auto second = make_audio_clip(std::vector<float>(24000, 0.0f));
    EXPECT_EQ(second.duration_secs, 1.5f);
    EXPECT_TRUE(second.silent);
}

TEST(MakeAudioClip, SilenceIsJudgedPerWindowOf256)
{
    // Loud only after the fifth window: one loud window is enough.
    std::vector<float> late(1024, 0.0f);
    late.insert(late.end(), 256, 0.004f);
    EXPECT_FALSE(make_audio_clip(late).silent);

    // A burst straddling two windows is diluted in each: both stay under 0.003.
    std::vector<float> straddling(1024, 0.0f);
    // 64 loud samples fall in the first window and 64 in the second, a quarter of each. Judging by
    // single samples would see 0.004 and call the clip loud.
    std::fill(straddling.begin() + 192, straddling.begin() + 320, 0.004f);
    EXPECT_TRUE(make_audio_clip(straddling).silent);

    // The short last window is measured over its own length.
    std::vector<float> tail(512 + 10, 0.0f);
    // These ten samples are the whole third window. Averaged over 256 samples instead, they would
    // sink below the limit and the clip would count as silent.
    std::fill(tail.end() - 10, tail.end(), 0.004f);
    EXPECT_FALSE(make_audio_clip(tail).silent);
}

} // namespace
} // namespace tobrin::audio
