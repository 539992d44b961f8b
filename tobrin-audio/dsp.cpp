/*
 * Converts mono float audio to 16 kHz through soxr, finds the speech in it and measures the
 * finished clip. A whole buffer passes through one resampler in a single call. A growing recording
 * instead keeps its leftover input and running totals in a StreamResampler: chunks are converted
 * as they come, and one flush at the end brings the output to its exact length. Speech detection
 * works on the converted samples, cutting them into detector frames however they arrive, and gives
 * its range once after the last sample. A failed conversion ends early with a Resample error.
 */
#include "tobrin-audio/dsp.h"

#include <soxr.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <fmt/format.h>
#include <optional>

namespace tobrin::audio {
namespace {

constexpr std::size_t kResamplerChunk = 1024;
constexpr float kSpeechProbability = 0.5f;
// A run shorter than this neither opens the kept range nor extends it, so a single click does not
// count.
constexpr std::size_t kSpeechRun = 3;
// Both margins count samples at 16 kHz: 4000 / 16000 s is 250 ms, and 5600 / 16000 s is 350 ms.
constexpr std::size_t kKeepBefore = 4000;
constexpr std::size_t kKeepAfter = 5600;
constexpr std::size_t kSilenceWindow = 256;
constexpr float kSilenceRms = 0.003f;

// The exact length of a conversion: ceil(n * 16000 / rate), in integers so that no
// rounding of the ratio adds or loses a sample.
std::uint64_t converted_length(std::uint64_t n, std::uint32_t rate)
{
    // At 44100 Hz, 441 frames give exactly 160 and 442 give 161. The 64-bit n keeps the product
    // from overflowing, which 32 bits would do after about 268000 frames. The rate must not be 0;
    // both factories refuse it before a conversion can get here.
    return (n * kClipSampleRate + rate - 1) / rate;
}

} // namespace

struct FftResampler::Impl {
    soxr_t soxr { nullptr };
    std::uint32_t rate { 0 };

    ~Impl()
    {
        // The handle is null when soxr_create failed, since the factory destroys the Impl on that
        // path too.
        if (soxr)
            soxr_delete(soxr);
    }
};

FftResampler::FftResampler(std::unique_ptr<Impl> impl)
    : m_impl(std::move(impl))
{
}

// Defined here because the header only declares Impl, and unique_ptr needs the complete type to
// delete it.
FftResampler::~FftResampler() = default;

std::size_t FftResampler::input_frames_next() const
{
    return kResamplerChunk;
}

std::size_t FftResampler::output_delay() const
{
    return 0;
}

std::expected<void, AudioError> FftResampler::process(std::span<const float> chunk, std::vector<float>& output)
{
    std::size_t consumed = 0;
    // soxr may take less input than offered when the output space runs short; what it
    // keeps inside comes out with later chunks. It writes straight into the output's
    // end, which is then cut to what it made.
    while (consumed < chunk.size()) {
        // Enough for the remaining input plus 64 frames for output held back from earlier calls:
        // 1024 frames at 48 kHz give 342 + 64 = 406.
        std::size_t room = static_cast<std::size_t>(converted_length(chunk.size() - consumed, m_impl->rate)) + 64;
        std::size_t at = output.size();
        output.resize(at + room);
        std::size_t taken = 0;
        std::size_t made = 0;
        soxr_error_t error = soxr_process(m_impl->soxr, chunk.data() + consumed, chunk.size() - consumed, &taken,
                                          output.data() + at, room, &made);
        // On an error the space added in this pass is removed again, so the output never ends in
        // samples soxr did not write.
        output.resize(at + (error ? 0 : made));
        if (error)
            return std::unexpected(AudioError(AudioErrorKind::Resample, error));
        // Without this check, a call that neither takes input nor makes output would repeat
        // forever.
        if (taken == 0 && made == 0)
            return std::unexpected(AudioError(AudioErrorKind::Resample, "resampler made no progress"));
        consumed += taken;
    }
    return {};
}

std::expected<std::vector<float>, AudioError> FftResampler::process_all(std::span<const float> input)
{
    auto expected = static_cast<std::size_t>(converted_length(input.size(), m_impl->rate));
    std::vector<float> output;
    output.reserve(expected + kResamplerChunk);
    // One buffer at once is cut into large pieces: the filter's output does not depend
    // on how its input is cut, and fewer calls cost less.
    constexpr std::size_t kWholeChunk = 64 * kResamplerChunk;
    for (std::size_t at = 0; at < input.size(); at += kWholeChunk) {
        auto chunk = input.subspan(at, std::min(kWholeChunk, input.size() - at));
        if (auto done = process(chunk, output); !done)
            return std::unexpected(done.error());
    }
    if (auto done = finish(input.size(), output); !done)
        return std::unexpected(done.error());
    return output;
}

std::expected<void, AudioError> FftResampler::finish(std::uint64_t input_frames, std::vector<float>& output)
{
    // The length is compared with the whole of `output`, so it must have been empty when the
    // conversion began. The silence pushed below also enters the filter, so no more real audio may
    // follow.
    auto expected = static_cast<std::size_t>(converted_length(input_frames, m_impl->rate));
    // The filter still holds the end of the input: push silence through until it is out.
    std::vector<float> zeros(kResamplerChunk, 0.0f);
    while (output.size() < expected) {
        if (auto done = process(zeros, output); !done)
            return std::unexpected(done.error());
    }
    // The last chunk of silence usually makes more than was missing; the surplus is cut here.
    output.resize(expected);
    return {};
}

std::expected<std::unique_ptr<FftResampler>, AudioError> new_resampler_16k(std::uint32_t rate)
{
    if (rate == 0)
        return std::unexpected(AudioError(AudioErrorKind::Resample, "input sample rate is 0"));
    auto impl = std::make_unique<FftResampler::Impl>();
    impl->rate = rate;
    soxr_error_t error = nullptr;
    soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    // One channel of float samples in and out, on a single thread.
    impl->soxr = soxr_create(rate, kClipSampleRate, 1, &error, &io, &quality, &runtime);
    if (error || !impl->soxr)
        return std::unexpected(AudioError(AudioErrorKind::Resample, error ? error : "resampler could not be created"));
    return std::make_unique<FftResampler>(std::move(impl));
}

std::expected<std::vector<float>, AudioError> resample_to_16k(std::span<const float> samples, std::uint32_t rate)
{
    if (rate == 0)
        return std::unexpected(AudioError(AudioErrorKind::Resample, "input sample rate is 0"));
    // Audio already at 16 kHz is copied as it is and never passes the filter.
    if (rate == kClipSampleRate)
        return std::vector<float>(samples.begin(), samples.end());
    if (samples.empty())
        return std::vector<float> {};
    auto resampler = new_resampler_16k(rate);
    if (!resampler)
        return std::unexpected(resampler.error());
    return (*resampler)->process_all(samples);
}

std::expected<StreamResampler, AudioError> new_stream_resampler(std::uint32_t rate)
{
    if (rate == 0)
        return std::unexpected(AudioError(AudioErrorKind::Resample, "input sample rate is 0"));
    StreamResampler state;
    state.rate = rate;
    // At 16 kHz the resampler stays null, which the chunk and flush functions take as the sign to
    // pass samples through.
    if (rate != kClipSampleRate) {
        auto resampler = new_resampler_16k(rate);
        if (!resampler)
            return std::unexpected(resampler.error());
        state.resampler = std::move(*resampler);
        state.delay_to_skip = state.resampler->output_delay();
        state.pending.reserve(kResamplerChunk);
    }
    return state;
}

std::expected<std::vector<float>, AudioError> resample_stream_chunk(StreamResampler& state,
                                                                    std::span<const float> samples)
{
    state.input_total += samples.size();
    if (!state.resampler) {
        state.produced += samples.size();
        return std::vector<float>(samples.begin(), samples.end());
    }
    state.pending.insert(state.pending.end(), samples.begin(), samples.end());
    std::vector<float> output;
    std::size_t chunk = state.resampler->input_frames_next();
    std::size_t at = 0;
    // Only full chunks are converted. With 300 frames pending and 1000 arriving, 1024 are
    // converted and 276 wait for the next call.
    while (state.pending.size() - at >= chunk) {
        if (auto done = state.resampler->process(std::span(state.pending).subspan(at, chunk), output); !done)
            return std::unexpected(done.error());
        at += chunk;
    }
    state.pending.erase(state.pending.begin(), state.pending.begin() + static_cast<long>(at));
    // A delay longer than this output is worked off over several calls.
    std::size_t skip = std::min(output.size(), state.delay_to_skip);
    output.erase(output.begin(), output.begin() + static_cast<long>(skip));
    state.delay_to_skip -= skip;
    state.produced += output.size();
    return output;
}

std::expected<std::vector<float>, AudioError> flush_stream_resampler(StreamResampler& state)
{
    std::vector<float> flushed;
    if (!state.resampler)
        return flushed;
    auto expected = converted_length(state.input_total, state.rate);
    std::size_t chunk_size = state.resampler->input_frames_next();
    std::vector<float> chunk(chunk_size);
    // Samples still to be skipped do not count towards the length, and the condition keeps the
    // unsigned subtraction from wrapping. For 1300 frames at 48 kHz the target is 434; the first
    // pass sends the 276 pending frames followed by 748 zeros, later passes only zeros.
    while (state.produced + (flushed.size() > state.delay_to_skip ? flushed.size() - state.delay_to_skip : 0)
           < expected) {
        std::fill(chunk.begin(), chunk.end(), 0.0f);
        std::size_t real = std::min(chunk_size, state.pending.size());
        std::copy_n(state.pending.begin(), real, chunk.begin());
        state.pending.erase(state.pending.begin(), state.pending.begin() + static_cast<long>(real));
        if (auto done = state.resampler->process(chunk, flushed); !done)
            return std::unexpected(done.error());
    }
    std::size_t skip = std::min(flushed.size(), state.delay_to_skip);
    flushed.erase(flushed.begin(), flushed.begin() + static_cast<long>(skip));
    state.delay_to_skip -= skip;
    // Only what the stream still lacks is handed out. A second flush finds the target reached and
    // returns nothing.
    auto room = expected > state.produced ? expected - state.produced : 0;
    if (flushed.size() > room)
        flushed.resize(static_cast<std::size_t>(room));
    state.produced += flushed.size();
    return flushed;
}

SpeechTrimmer::SpeechTrimmer(std::unique_ptr<VoiceActivityDetector> detector)
    : m_detector(std::move(detector))
{
    m_partial.reserve(kVadFrameSamples);
}

void SpeechTrimmer::feed(std::span<const float> samples)
{
    m_fed += samples.size();
    if (!m_partial.empty()) {
        std::size_t take = std::min(samples.size(), kVadFrameSamples - m_partial.size());
        m_partial.insert(m_partial.end(), samples.begin(), samples.begin() + static_cast<long>(take));
        samples = samples.subspan(take);
        // Returning here keeps the unfinished frame; the assign at the end would replace it with
        // the now empty rest.
        if (m_partial.size() < kVadFrameSamples)
            return;
        judge(std::span<const float, kVadFrameSamples>(m_partial.data(), kVadFrameSamples), kVadFrameSamples);
        m_partial.clear();
    }
    while (samples.size() >= kVadFrameSamples) {
        judge(samples.first<kVadFrameSamples>(), kVadFrameSamples);
        samples = samples.subspan(kVadFrameSamples);
    }
    m_partial.assign(samples.begin(), samples.end());
}

// `length` is the count of real samples in the frame, smaller than the frame only for the padded
// tail.
void SpeechTrimmer::judge(std::span<const float, kVadFrameSamples> frame, std::size_t length)
{
    float probability = m_detector->speech_probability(frame);
    // NaN compares false: a frame the detector could not judge is not speech.
    if (probability >= kSpeechProbability)
        ++m_run;
    else
        m_run = 0;
    if (m_run >= kSpeechRun) {
        // The start is set once, back at the first frame of the run: a run of 3 reached at frame 5
        // starts at frame 3. The end moves with each later frame of a long enough run, so pauses
        // between runs are kept.
        if (!m_start)
            m_start = (m_frame + 1 - m_run) * kVadFrameSamples;
        m_end = m_frame * kVadFrameSamples + length;
    }
    ++m_frame;
}

std::pair<std::size_t, std::size_t> SpeechTrimmer::finish()
{
    return finish_speech().value_or(std::pair<std::size_t, std::size_t> { 0, m_fed });
}

std::optional<std::pair<std::size_t, std::size_t>> SpeechTrimmer::finish_speech()
{
    // The tail is padded with silence to a full frame and cleared, so a repeated call does not
    // judge it twice. Feeding more afterwards would break the link between frame numbers and
    // sample positions.
    if (!m_partial.empty()) {
        std::array<float, kVadFrameSamples> padded {};
        std::copy(m_partial.begin(), m_partial.end(), padded.begin());
        judge(padded, m_partial.size());
        m_partial.clear();
    }
    if (!m_start)
        return std::nullopt;
    // A start within the first 4000 samples gives 0 instead of wrapping below it, and the end
    // stops at the last sample fed.
    std::size_t begin = *m_start > kKeepBefore ? *m_start - kKeepBefore : 0;
    std::size_t end = std::min(m_end + kKeepAfter, m_fed);
    return std::pair { begin, end };
}

std::vector<float> trim_to_speech(std::span<const float> samples, const VadFactory& vad)
{
    SpeechTrimmer trimmer(vad());
    trimmer.feed(samples);
    auto [begin, end] = trimmer.finish();
    return std::vector<float>(samples.begin() + static_cast<long>(begin), samples.begin() + static_cast<long>(end));
}

AudioClip make_audio_clip(std::vector<float> samples)
{
    AudioClip clip;
    clip.duration_secs = static_cast<float>(samples.size()) / 16000.0f;
    // Eight running maxima the compiler can keep in one vector register. A NaN never
    // compares greater, so it is skipped as it should be.
    std::array<float, 8> peaks {};
    // The lanes take whole groups of eight: of 20 samples, 16 go there and the last 4 into lane 0.
    std::size_t whole = samples.size() - samples.size() % peaks.size();
    for (std::size_t i = 0; i < whole; i += peaks.size()) {
        for (std::size_t lane = 0; lane < peaks.size(); ++lane) {
            float magnitude = std::fabs(samples[i + lane]);
            peaks[lane] = magnitude > peaks[lane] ? magnitude : peaks[lane];
        }
    }
    for (std::size_t i = whole; i < samples.size(); ++i) {
        float magnitude = std::fabs(samples[i]);
        peaks[0] = magnitude > peaks[0] ? magnitude : peaks[0];
    }
    for (float lane : peaks)
        clip.peak = lane > clip.peak ? lane : clip.peak;
    clip.silent = true;
    // A shorter last window is divided by its own length, so it is measured on the same scale. An
    // empty clip has no window and stays silent, and a window containing a NaN fails the
    // comparison and counts as quiet.
    for (std::size_t at = 0; at < samples.size(); at += kSilenceWindow) {
        std::size_t length = std::min(kSilenceWindow, samples.size() - at);
        float sum = 0.0f;
        for (std::size_t i = at; i < at + length; ++i)
            sum += samples[i] * samples[i];
        float rms = std::sqrt(sum / static_cast<float>(length));
        if (rms >= kSilenceRms) {
            clip.silent = false;
            break;
        }
    }
    // Moved last, because the measurements above read the samples.
    clip.samples = std::move(samples);
    return clip;
}

} // namespace tobrin::audio
