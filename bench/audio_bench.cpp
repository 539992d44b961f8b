// What the user waits for after releasing the key (the stop of a recording: last
// conversion, trim, measures), and file decoding next to a plain in-process decode
// with libavformat, libavcodec and libswresample to 16 kHz mono floats of the same
// file in the same run (counter vs_ffmpeg: our time / its).

#include "tobrin-audio/audio_file.h"
#include "tobrin-audio/capture.h"
#include "tobrin-audio/silero_vad.h"

#include "bench/measure.h"
#include "platform/fake/fake_audio_host.h"
#include "tobrin-base/log.h"

#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <thread>

namespace {

using namespace tobrin;
using bench::median;
namespace fs = std::filesystem;

std::shared_ptr<const audio::SileroModel> model()
{
    static auto loaded = audio::load_silero_model(TOBRIN_SILERO_MODEL);
    if (!loaded) {
        std::fprintf(stderr, "%s\n", std::string(loaded.error().message()).c_str());
        std::exit(1);
    }
    return *loaded;
}

// 48 kHz stereo speech of the given length: the speech sample over and over.
const std::vector<float>& stereo_speech(int seconds)
{
    static std::map<int, std::vector<float>> made;
    auto& out = made[seconds];
    if (out.empty()) {
        auto speech = audio::decode_audio_file(TOBRIN_JFK_WAV, audio::kMaxTranscribedFileLength);
        auto at48 = audio::resample_to_16k(speech->samples, 16000); // copy at 16 kHz
        std::size_t frames = static_cast<std::size_t>(seconds) * 48000;
        out.resize(frames * 2);
        for (std::size_t f = 0; f < frames; ++f) {
            // 16 kHz to 48 kHz by repetition: the content matters, not its fidelity.
            float x = (*at48)[(f / 3) % at48->size()];
            out[2 * f] = x;
            out[2 * f + 1] = x;
        }
    }
    return out;
}

// What the stop finds left to do depends on the last moments before it: the live
// worker converts what arrived since its previous round, at most 100 ms ago while the
// user speaks. So the last second reaches the recorder at the pace of speech, and what
// came before it at forty times that, 20 ms deliveries (each of the worker's rounds
// then has at most 4 s to take, and each pull with live transcription at most 100 ms).
// Pacing the whole recording in real time would make a run of the 120 s case take two
// minutes and the table's run far longer, for the same figure.
constexpr int kRecorderBulkSpeedUp = 40;
constexpr std::size_t kRecorderDeliveryFrames = 960;   // 20 ms at 48 kHz
constexpr std::size_t kRecorderRealTimeFrames = 48000; // the last second

void BM_RecorderStop(benchmark::State& state)
{
    int seconds = static_cast<int>(state.range(0));
    bool live = state.range(1) != 0;
    const auto& input = stereo_speech(seconds);
    platform::FakeAudioHost host;
    host.add_endpoint(
        { { "mic", "Mic", platform::DeviceDirection::Capture, false }, { 48000, 2, platform::SampleFormat::F32 } });
    host.set_default_input("mic");
    auto recorder = audio::open_microphone(host, { std::nullopt, 300, true }, {}, audio::silero_vad_factory(model()));
    std::size_t frames = input.size() / 2;
    std::size_t real_time_from = frames - std::min(frames, kRecorderRealTimeFrames);
    for (auto _ : state) {
        state.PauseTiming();
        (void)audio::recorder_start(**recorder);
        // With live transcription, a pull every 100 ms of audio.
        auto due = std::chrono::steady_clock::now();
        for (std::size_t frame = 0, n = 0; frame < frames; frame += kRecorderDeliveryFrames, ++n) {
            std::size_t count = std::min(kRecorderDeliveryFrames, frames - frame);
            host.deliver_f32(std::span(input).subspan(2 * frame, 2 * count));
            if (live && n % 5 == 4)
                audio::take_stream_samples(**recorder);
            auto length = std::chrono::microseconds(count * 1'000'000 / 48000);
            due += frame >= real_time_from ? length : length / kRecorderBulkSpeedUp;
            std::this_thread::sleep_until(due);
        }
        state.ResumeTiming();
        auto stopped = audio::recorder_stop(**recorder);
        benchmark::DoNotOptimize(stopped);
        state.PauseTiming();
        audio::take_stream_samples(**recorder);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_RecorderStop)
    ->ArgsProduct({ { 5, 30, 120 }, { 0, 1 } })
    ->ArgNames({ "seconds", "live" })
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->UseRealTime();

fs::path bench_folder()
{
    static fs::path folder = [] {
        auto path = fs::temp_directory_path() / "tobrin-audio-bench";
        fs::create_directories(path);
        return path;
    }();
    return folder;
}

// 48 kHz stereo files of the speech sample repeated to the length asked.
fs::path bench_file(const std::string& extension, int seconds)
{
    auto file = bench_folder() / ("speech" + std::to_string(seconds) + "." + extension);
    if (!fs::exists(file)) {
        std::string command = "ffmpeg -hide_banner -loglevel error -nostdin -y -stream_loop -1 -i '"
                              + std::string(TOBRIN_JFK_WAV) + "' -t " + std::to_string(seconds) + " -ar 48000 -ac 2 '"
                              + file.string() + "'";
        if (std::system(command.c_str()) != 0) {
            std::fprintf(stderr, "could not make %s\n", file.c_str());
            std::exit(1);
        }
    }
    return file;
}

// The baseline: the plain way to get 16 kHz mono floats out of a file with FFmpeg's
// own libraries, in this process: demux, decode, and let libswresample mix and
// convert each frame. No error handling beyond what a figure needs.
std::vector<float> ffmpeg_decode_16k_mono(const fs::path& file)
{
    AVFormatContext* format = nullptr;
    auto fail = [&](const char* step) {
        std::fprintf(stderr, "baseline: %s failed for %s\n", step, file.c_str());
        std::exit(1);
    };
    if (avformat_open_input(&format, file.c_str(), nullptr, nullptr) < 0)
        fail("opening");
    // The first audio track, read from the header as load_audio_file does (no probing
    // decode through avformat_find_stream_info on either side).
    int track = -1;
    for (unsigned i = 0; i < format->nb_streams && track < 0; ++i)
        if (format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
            track = static_cast<int>(i);
    if (track < 0)
        fail("finding the audio track");
    const AVCodecParameters* parameters = format->streams[track]->codecpar;
    const AVCodec* codec = avcodec_find_decoder(parameters->codec_id);
    AVCodecContext* decoder = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(decoder, parameters);
    if (avcodec_open2(decoder, codec, nullptr) < 0)
        fail("opening the decoder");
    // Some decoders tell their format only with the first frame: the converter is set
    // up from that.
    SwrContext* converter = nullptr;
    // Room for the length the container announces, as load_audio_file reserves it: a
    // vector grown frame by frame would cost the baseline page faults ours does not pay.
    std::vector<float> output;
    const AVStream* stream = format->streams[track];
    double announced = stream->duration > 0
                           ? static_cast<double>(stream->duration) * av_q2d(stream->time_base)
                           : static_cast<double>(std::max<std::int64_t>(format->duration, 0)) / AV_TIME_BASE;
    output.reserve(static_cast<std::size_t>((announced * 1.02 + 0.1) * 16000));
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    auto convert = [&](AVFrame* in) {
        if (!converter) {
            if (!in)
                return;
            AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
            if (swr_alloc_set_opts2(&converter, &mono, AV_SAMPLE_FMT_FLT, 16000, &in->ch_layout,
                                    static_cast<AVSampleFormat>(in->format), in->sample_rate, 0, nullptr)
                    < 0
                || swr_init(converter) < 0)
                fail("setting up the converter");
        }
        int room = swr_get_out_samples(converter, in ? in->nb_samples : 0);
        std::size_t at = output.size();
        output.resize(at + static_cast<std::size_t>(std::max(room, 0)));
        auto* out = reinterpret_cast<std::uint8_t*>(output.data() + at);
        int made = swr_convert(converter, &out, room,
                               in ? const_cast<const std::uint8_t**>(in->extended_data) : nullptr,
                               in ? in->nb_samples : 0);
        output.resize(at + static_cast<std::size_t>(std::max(made, 0)));
    };
    auto drain = [&] {
        while (avcodec_receive_frame(decoder, frame) >= 0) {
            convert(frame);
            av_frame_unref(frame);
        }
    };
    while (av_read_frame(format, packet) >= 0) {
        if (packet->stream_index == track && avcodec_send_packet(decoder, packet) >= 0)
            drain();
        av_packet_unref(packet);
    }
    avcodec_send_packet(decoder, nullptr);
    drain();
    convert(nullptr);

    av_frame_free(&frame);
    av_packet_free(&packet);
    swr_free(&converter);
    avcodec_free_context(&decoder);
    avformat_close_input(&format);
    return output;
}

// CPU time of this thread, kernel time (page faults) included. Both sides decode on
// the calling thread only, and on a shared machine this is far steadier than the clock
// on the wall.
double thread_seconds()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// load_audio_file (decode, mix to mono, 16 kHz, measures) next to the baseline on the
// same file in the same run: first the baseline's rounds, then ours. (Taking turns
// within each round makes each side clean up after the other's allocations and caches,
// which adds to both in proportion to the file.) Counters, medians of thread CPU
// time: ours_ms, ffmpeg_ms and vs_ffmpeg = ours / its.
void BM_LoadAudioFile(benchmark::State& state, std::string extension)
{
    constexpr int kBaselineRounds = 21;
    int seconds = static_cast<int>(state.range(0));
    auto file = bench_file(extension, seconds);
    std::vector<double> baseline;
    for (int round = 0; round < kBaselineRounds; ++round) {
        double start = thread_seconds();
        auto reference = ffmpeg_decode_16k_mono(file);
        baseline.push_back(thread_seconds() - start);
        benchmark::DoNotOptimize(reference);
    }
    std::vector<double> ours;
    for (auto _ : state) {
        double start = thread_seconds();
        auto clip = audio::load_audio_file(file, audio::kMaxTranscribedFileLength);
        ours.push_back(thread_seconds() - start);
        if (!clip) {
            state.SkipWithError(std::string(clip.error().message()).c_str());
            return;
        }
        benchmark::DoNotOptimize(clip);
    }
    state.counters["ours_ms"] = median(ours) * 1000.0;
    state.counters["ffmpeg_ms"] = median(baseline) * 1000.0;
    state.counters["vs_ffmpeg"] = median(ours) / median(baseline);
}
BENCHMARK_CAPTURE(BM_LoadAudioFile, wav, std::string("wav"))
    ->Arg(30)
    ->Arg(120)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(21)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_LoadAudioFile, flac, std::string("flac"))
    ->Arg(30)
    ->Arg(120)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(21)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_LoadAudioFile, mp3, std::string("mp3"))
    ->Arg(30)
    ->Arg(120)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(21)
    ->UseRealTime();

} // namespace

BENCHMARK_MAIN();
