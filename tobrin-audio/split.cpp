#include "tobrin-audio/split.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

namespace tobrin::audio {
namespace {

constexpr std::size_t kFrame = kVadFrameSamples;
constexpr std::size_t kLookAhead = 8192;
constexpr std::size_t kLongPause = 32;
constexpr std::size_t kPauseMargin = 16;
constexpr float kSpeechLimit = 0.5f;
constexpr float kSixth = 0.16666667f;
constexpr float kFloorThreshold = 0.003f;

std::size_t frames(float seconds)
{
    float product = (std::isnan(seconds) ? 0.0f : std::max(seconds, 0.0f)) * 16000.0f;
    std::uint64_t samples = product >= 18446744073709551615.0f ? std::numeric_limits<std::uint64_t>::max()
                                                               : static_cast<std::uint64_t>(product);
    return static_cast<std::size_t>(samples / kFrame);
}

// The total order of IEEE floats, as an unsigned key: NaNs sort to the ends by sign.
std::uint32_t total_order_key(float value)
{
    auto bits = std::bit_cast<std::uint32_t>(value);
    return (bits & 0x80000000u) ? ~bits : bits | 0x80000000u;
}

bool total_less(float a, float b)
{
    return total_order_key(a) < total_order_key(b);
}

} // namespace

std::optional<std::size_t> find_cut_point(std::span<const float> samples, float min_secs, float max_secs,
                                          const VadFactory& vad)
{
    std::size_t min_f = std::max<std::size_t>(frames(min_secs), 1);
    std::size_t max_f = frames(max_secs);
    std::size_t end_f = std::max(min_f, max_f);

    // A huge maximum must not wrap the window around to something small.
    std::size_t n = end_f > samples.size() / kFrame ? samples.size()
                                                    : std::min(end_f * kFrame + kLookAhead, samples.size());
    std::size_t count = (n + kFrame - 1) / kFrame;
    // Below the window's end only a first-choice pause decides, and its cut lies at
    // the minimum or later with 16 quiet frames after it. Shorter audio cannot hold one:
    // asking for a detector then would cost a live tick the detector's whole pass (and
    // the program's first detector its model's load) for an answer known already.
    if (count < end_f && count < min_f + kPauseMargin)
        return std::nullopt;

    std::vector<float> rms(count);
    for (std::size_t f = 0; f < count; ++f) {
        std::size_t begin = f * kFrame;
        std::size_t length = std::min(kFrame, n - begin);
        float sum = 0.0f;
        for (std::size_t i = begin; i < begin + length; ++i)
            sum += samples[i] * samples[i];
        rms[f] = std::sqrt(sum / static_cast<float>(length));
    }

    float p10 = 0.0f;
    float p90 = 0.0f;
    if (count > 0) {
        std::vector<float> sorted = rms;
        std::sort(sorted.begin(), sorted.end(), total_less);
        p10 = sorted[count * 10 / 100];
        p90 = sorted[count * 90 / 100];
    }
    float low = 4.0f * p10;
    float high = p90 * kSixth;
    float threshold = std::isnan(high) ? low : std::min(low, high);
    if (std::isnan(threshold) || threshold < kFloorThreshold)
        threshold = kFloorThreshold;

    std::vector<bool> silent(count);
    auto detector = vad();
    std::array<float, kFrame> buffer {};
    for (std::size_t f = 0; f < count; ++f) {
        std::size_t begin = f * kFrame;
        std::size_t length = std::min(kFrame, n - begin);
        std::fill(buffer.begin(), buffer.end(), 0.0f);
        std::copy_n(samples.begin() + static_cast<long>(begin), length, buffer.begin());
        float probability = detector->speech_probability(buffer);
        // Comparisons with NaN are false: an unjudged frame is not a pause.
        silent[f] = rms[f] < threshold && probability < kSpeechLimit;
    }

    // First choice: the first pause of at least 32 frames, cut 16 frames into it (or at
    // the minimum length when the pause began earlier), with 16 quiet frames after.
    for (std::size_t i = 0; i < count;) {
        if (!silent[i]) {
            ++i;
            continue;
        }
        std::size_t s = i;
        if (s + kPauseMargin > end_f)
            break;
        std::size_t c = std::max(min_f, s + kPauseMargin);
        std::size_t j = s;
        for (; j < count && silent[j]; ++j) {
            if (j - s + 1 >= kLongPause && j >= c + kPauseMargin - 1)
                return c * kFrame;
        }
        i = j;
    }
    if (count < end_f)
        return std::nullopt;

    // Second choice: the middle of the longest pause after half the minimum.
    std::size_t lo = min_f / 2;
    std::size_t best_start = 0;
    std::size_t best_length = 0;
    for (std::size_t i = lo; i < end_f;) {
        if (!silent[i]) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < end_f && silent[j])
            ++j;
        if (j - i > best_length) {
            best_start = i;
            best_length = j - i;
        }
        i = j;
    }
    if (best_length > 0)
        return std::max<std::size_t>(best_start + best_length / 2, 1) * kFrame;

    // Last resort: the quietest frame between the minimum and the maximum.
    if (max_f <= min_f + 1)
        return min_f * kFrame;
    std::size_t quietest = min_f;
    for (std::size_t f = min_f + 1; f < max_f; ++f) {
        if (total_less(rms[f], rms[quietest]))
            quietest = f;
    }
    return quietest * kFrame;
}

std::vector<std::pair<std::size_t, std::size_t>> split_into_chunks(std::span<const float> samples, float min_secs,
                                                                   float max_secs, const VadFactory& vad)
{
    std::size_t max_frames = std::min(frames(max_secs), std::numeric_limits<std::size_t>::max() / kFrame);
    std::size_t max_samples = std::max<std::size_t>(max_frames, 1) * kFrame;
    std::vector<std::pair<std::size_t, std::size_t>> chunks;
    std::size_t start = 0;
    while (samples.size() - start > max_samples) {
        auto cut = find_cut_point(samples.subspan(start), min_secs, max_secs, vad).value_or(max_samples);
        std::size_t step = std::min(cut, max_samples);
        chunks.emplace_back(start, start + step);
        start += step;
    }
    chunks.emplace_back(start, samples.size());
    return chunks;
}

} // namespace tobrin::audio
