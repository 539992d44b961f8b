#include "tobrin-audio/split.h"

#include "scripted_vad.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace tobrin::audio {
namespace {

using testing::ScriptedVadFactory;
using Pauses = std::vector<std::pair<std::size_t, std::size_t>>; // frame ranges, inclusive

// Speech everywhere (loud, and speech to the detector) except in the pauses, which
// are digital silence the detector also hears as silence.
struct Audio {
    std::vector<float> samples;
    ScriptedVadFactory vad;
};

Audio make_audio(std::size_t frames, const Pauses& pauses)
{
    Audio audio;
    audio.samples.resize(frames * 256);
    for (std::size_t i = 0; i < audio.samples.size(); ++i)
        audio.samples[i] = i % 2 ? 0.1f : -0.1f;
    audio.vad.speech(0, frames - 1);
    for (auto [first, last] : pauses) {
        std::fill(audio.samples.begin() + static_cast<long>(first * 256),
                  audio.samples.begin() + static_cast<long>((last + 1) * 256), 0.0f);
        audio.vad.speech(first, last, 0.0f);
    }
    return audio;
}

TEST(FindCutPoint, ChoosesThePauseTheRulesPick)
{
    struct Case {
        const char* name;
        Pauses pauses;
        std::size_t cut_frame;
    };
    // All with 30 and 45 seconds: min_f 1875, max_f = end_f 2812, 60 s of audio.
    const Case cases[] = {
        { "a long pause after the minimum is cut 16 frames in", { { 2000, 2039 } }, 2016 },
        { "a pause from early on is cut at the minimum", { { 100, 1950 } }, 1875 },
        { "a pause ending too early is halved in the second pass", { { 1000, 1879 } }, 1440 },
        { "31 frames never make a first-choice pause", { { 2000, 2030 } }, 2015 },
        { "32 frames do", { { 2000, 2031 } }, 2016 },
        { "32 frames starting at min_f - 16", { { 1859, 1890 } }, 1875 },
        { "32 frames starting one frame earlier miss", { { 1858, 1889 } }, 1874 },
        { "32 frames starting at end_f - 16", { { 2796, 2827 } }, 2812 },
        { "32 frames starting one later miss; the window bound cuts the run", { { 2797, 2828 } }, 2804 },
        { "equally long pauses: the earlier one", { { 1000, 1019 }, { 2000, 2019 } }, 1010 },
        { "the longest pause wins the second pass", { { 1000, 1009 }, { 2000, 2019 } }, 2010 },
        { "a pause before min_f / 2 is not looked at", { { 100, 120 }, { 2500, 2505 } }, 2503 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto audio = make_audio(60 * 16000 / 256, c.pauses);
        auto cut = find_cut_point(audio.samples, 30.0f, 45.0f, audio.vad.factory());
        ASSERT_TRUE(cut.has_value());
        EXPECT_EQ(*cut, c.cut_frame * 256);
    }
}

TEST(FindCutPoint, FallsBackToTheQuietestFrame)
{
    auto audio = make_audio(60 * 16000 / 256, {});
    // Quieter speech in two frames (still speech to the detector): the earlier wins.
    for (std::size_t frame : { 2500u, 2600u, 1000u })
        std::fill_n(audio.samples.begin() + static_cast<long>(frame * 256), 256, frame == 1000 ? 0.0f : 0.05f);
    auto cut = find_cut_point(audio.samples, 30.0f, 45.0f, audio.vad.factory());
    ASSERT_TRUE(cut.has_value());
    EXPECT_EQ(*cut, 2500u * 256);

    // A maximum at most one frame above the minimum cuts at the minimum.
    cut = find_cut_point(audio.samples, 30.0f, 30.01f, audio.vad.factory());
    ASSERT_TRUE(cut.has_value());
    EXPECT_EQ(*cut, 1875u * 256);
}

TEST(FindCutPoint, LoudFramesAreNotPausesEvenWhenTheDetectorSaysSo)
{
    auto audio = make_audio(60 * 16000 / 256, {});
    audio.vad.speech(2000, 2100, 0.0f); // the detector hears silence, the meter does not
    auto cut = find_cut_point(audio.samples, 30.0f, 45.0f, audio.vad.factory());
    ASSERT_TRUE(cut.has_value());
    EXPECT_NE(*cut, 2016u * 256);
}

TEST(FindCutPoint, NeedsAudioUpToTheEndOfTheWindow)
{
    auto audio = make_audio(10 * 16000 / 256, { { 100, 200 } });
    EXPECT_FALSE(find_cut_point(audio.samples, 30.0f, 45.0f, audio.vad.factory()).has_value());
    EXPECT_FALSE(find_cut_point({}, 30.0f, 45.0f, audio.vad.factory()).has_value());
}

// The live chunking asks every second while the user speaks. Until the audio could hold
// a cut it must not ask for a detector: the program's first one loads its model, and the
// asking thread is the one that has to take the stop.
TEST(FindCutPoint, AsksForADetectorOnlyOnceTheAudioCouldHoldACut)
{
    struct Case {
        const char* name;
        std::size_t frames;
        Pauses pauses;
        std::optional<std::size_t> cut_frame;
        int detectors;
    };
    // 30 and 45 seconds: min_f 1875. The earliest first-choice cut needs a pause from
    // frame 1859 (16 frames before the minimum) through frame 1890.
    const Case cases[] = {
        { "one second of speech", 62, {}, std::nullopt, 0 },
        { "one frame short of the earliest cut", 1890, { { 1859, 1889 } }, std::nullopt, 0 },
        { "just long enough for it", 1891, { { 1859, 1890 } }, 1875, 1 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto audio = make_audio(c.frames, c.pauses);
        auto cut = find_cut_point(audio.samples, 30.0f, 45.0f, audio.vad.factory());
        EXPECT_EQ(cut, c.cut_frame ? std::optional(*c.cut_frame * 256) : std::nullopt);
        EXPECT_EQ(*audio.vad.created, c.detectors);
    }
}

TEST(FindCutPoint, WorkIsBoundedByTheWindow)
{
    auto audio = make_audio(120 * 16000 / 256, {});
    ASSERT_TRUE(find_cut_point(audio.samples, 30.0f, 45.0f, audio.vad.factory()).has_value());
    EXPECT_EQ(audio.vad.fed->load(), 2812u + 32u);
}

void expect_well_formed(const std::vector<std::pair<std::size_t, std::size_t>>& chunks, std::size_t total,
                        std::size_t max_samples)
{
    ASSERT_FALSE(chunks.empty());
    EXPECT_EQ(chunks.front().first, 0u);
    EXPECT_EQ(chunks.back().second, total);
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        if (i + 1 < chunks.size()) {
            EXPECT_EQ(chunks[i].second, chunks[i + 1].first);
            EXPECT_EQ((chunks[i].second - chunks[i].first) % 256, 0u);
            EXPECT_GT(chunks[i].second, chunks[i].first);
        }
        EXPECT_LE(chunks[i].second - chunks[i].first, max_samples);
    }
}

TEST(SplitIntoChunks, ShortAudioIsOneChunkWithoutASearch)
{
    auto audio = make_audio(40 * 16000 / 256, {});
    auto chunks = split_into_chunks(audio.samples, 30.0f, 45.0f, audio.vad.factory());
    EXPECT_EQ(chunks, (std::vector<std::pair<std::size_t, std::size_t>> { { 0, 640000 } }));
    EXPECT_EQ(*audio.vad.created, 0);
    EXPECT_EQ(split_into_chunks({}, 30.0f, 45.0f, audio.vad.factory()),
              (std::vector<std::pair<std::size_t, std::size_t>> { { 0, 0 } }));
}

TEST(SplitIntoChunks, LongAudioIsCutAtItsPauses)
{
    std::mt19937 random(5);
    std::uniform_int_distribution<std::size_t> gap(1200, 3200);
    std::uniform_int_distribution<std::size_t> length(5, 60);
    Pauses pauses;
    std::size_t frames = 300 * 16000 / 256;
    for (std::size_t at = gap(random); at + 100 < frames; at += gap(random)) {
        std::size_t pause = length(random);
        pauses.emplace_back(at, at + pause - 1);
    }
    auto audio = make_audio(frames, pauses);
    audio.samples.resize(audio.samples.size() + 77, 0.1f); // not a whole number of frames
    for (auto [min_secs, max_secs] : { std::pair { 25.0f, 30.0f }, { 30.0f, 45.0f }, { 60.0f, 90.0f } }) {
        auto chunks = split_into_chunks(audio.samples, min_secs, max_secs, audio.vad.factory());
        expect_well_formed(chunks, audio.samples.size(), static_cast<std::size_t>(max_secs * 16000) / 256 * 256);
        EXPECT_GT(chunks.size(), 1u);
    }
}

TEST(SplitIntoChunks, DegenerateLimits)
{
    auto audio = make_audio(8, {});
    for (float max_secs : { 0.0f, -3.0f, std::nanf("") }) {
        auto chunks = split_into_chunks(audio.samples, 0.0f, max_secs, audio.vad.factory());
        ASSERT_EQ(chunks.size(), 8u);
        expect_well_formed(chunks, audio.samples.size(), 256);
    }
    // A minimum above the maximum: cuts may be proposed past the maximum and are shortened.
    auto long_audio = make_audio(60 * 16000 / 256, { { 2500, 2600 } });
    auto chunks = split_into_chunks(long_audio.samples, 45.0f, 30.0f, long_audio.vad.factory());
    expect_well_formed(chunks, long_audio.samples.size(), 1875 * 256);
    // A huge maximum never wraps around.
    EXPECT_EQ(split_into_chunks(long_audio.samples, 1.0f, 1e30f, long_audio.vad.factory()).size(), 1u);
    EXPECT_FALSE(find_cut_point(long_audio.samples, 1e30f, 1e30f, long_audio.vad.factory()).has_value());
}

} // namespace
} // namespace tobrin::audio
