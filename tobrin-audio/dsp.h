#pragma once

// 16 kHz mono audio: converting to it (whole buffers and a running recording), cutting
// a recording to the speech, and the measures of a finished clip.

#include "tobrin-audio/audio_error.h"
#include "tobrin-audio/vad.h"

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tobrin::audio {

inline constexpr std::uint32_t kClipSampleRate = 16000;

// What the engines, the cloud, the WAV writer and the splitter receive.
struct AudioClip {
    std::vector<float> samples; // 16 kHz mono, nominally -1..1, never clamped
    std::uint32_t sample_rate { kClipSampleRate };
    float duration_secs { 0.0f };
    float peak { 0.0f };  // largest absolute sample, NaN skipped
    bool silent { true }; // no 256-sample window reaches an RMS of 0.003
};

// The resampler fed in fixed chunks of input frames. Its output is aligned with its
// input: sample k of the output belongs to input time k / 16000 s.
class FftResampler {
public:
    ~FftResampler();
    FftResampler(const FftResampler&) = delete;
    FftResampler& operator=(const FftResampler&) = delete;

    // Input frames the next process() call takes.
    std::size_t input_frames_next() const;
    // Output frames to drop at the very start (alignment is done inside: always 0).
    std::size_t output_delay() const;
    // Converts one chunk of input_frames_next() frames and appends what it produced.
    std::expected<void, AudioError> process(std::span<const float> chunk, std::vector<float>& output);
    // Ends a conversion whose every output went to `output` through process(): pushes
    // out what the filter still holds and cuts `output` to exactly
    // ceil(input_frames * 16000 / rate) aligned samples.
    std::expected<void, AudioError> finish(std::uint64_t input_frames, std::vector<float>& output);
    // Converts a whole buffer: exactly ceil(n * 16000 / rate) aligned samples.
    std::expected<std::vector<float>, AudioError> process_all(std::span<const float> input);

    struct Impl;
    explicit FftResampler(std::unique_ptr<Impl>);

private:
    std::unique_ptr<Impl> m_impl;
};

// Failures, here and in the conversions, are Resample errors carrying the resampler's text.
std::expected<std::unique_ptr<FftResampler>, AudioError> new_resampler_16k(std::uint32_t rate);

std::expected<std::vector<float>, AudioError> resample_to_16k(std::span<const float> samples, std::uint32_t rate);

// Incremental conversion of one recording. Serves that recording only.
struct StreamResampler {
    std::vector<float> pending;              // input not yet converted: less than a chunk
    std::unique_ptr<FftResampler> resampler; // none for a 16 kHz device
    std::size_t delay_to_skip { 0 };
    std::uint64_t input_total { 0 };
    std::uint64_t produced { 0 };
    std::uint32_t rate { 0 };
};

std::expected<StreamResampler, AudioError> new_stream_resampler(std::uint32_t rate);

std::expected<std::vector<float>, AudioError> resample_stream_chunk(StreamResampler&, std::span<const float> samples);

// Ends the conversion: everything still inside the resampler, cut so that the whole
// stream's output is exactly ceil(input_total * 16000 / rate) samples.
std::expected<std::vector<float>, AudioError> flush_stream_resampler(StreamResampler&);

// Cuts 16 kHz audio to its speech, keeping 250 ms before and 350 ms after; audio
// without a run of three speech frames comes back unchanged.
std::vector<float> trim_to_speech(std::span<const float> samples, const VadFactory&);

// The same cut, computed frame by frame as audio arrives, so that a recording's
// detector work is done while the user speaks and only the tail is left at the stop.
class SpeechTrimmer {
public:
    explicit SpeechTrimmer(std::unique_ptr<VoiceActivityDetector>);
    void feed(std::span<const float> samples);
    // The range [begin, end) of everything fed to keep; the whole when no speech.
    std::pair<std::size_t, std::size_t> finish();
    // The same range, or none when no run of speech was found: for a caller that
    // must tell audio without speech from audio that is speech throughout.
    std::optional<std::pair<std::size_t, std::size_t>> finish_speech();
    std::size_t fed() const { return m_fed; }

private:
    void judge(std::span<const float, kVadFrameSamples> frame, std::size_t length);

    std::unique_ptr<VoiceActivityDetector> m_detector;
    std::vector<float> m_partial;
    std::size_t m_fed { 0 };
    std::size_t m_frame { 0 };
    std::size_t m_run { 0 };
    std::optional<std::size_t> m_start;
    std::size_t m_end { 0 };
};

AudioClip make_audio_clip(std::vector<float> samples);

} // namespace tobrin::audio
