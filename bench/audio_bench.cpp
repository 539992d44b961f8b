// What the user waits for after releasing the key (the stop of a recording: last
// conversion, trim, measures), and file decoding next to `ffmpeg -i x -ar 16000 -ac 1
// -f f32le -` on the same file in the same run (counter vs_ffmpeg: our time / its).

#include "tobrin-audio/audio_file.h"
#include "tobrin-audio/capture.h"
#include "tobrin-audio/silero_vad.h"

#include "platform/fake/fake_audio_host.h"
#include "tobrin-base/log.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <thread>

namespace {

using namespace tobrin;
namespace fs = std::filesystem;

std::shared_ptr<const audio::SileroModel> model()
{
    static auto loaded = audio::load_silero_model(TOBRIN_SILERO_MODEL);
    if (!loaded) {
        std::fprintf(stderr, "%s\n", loaded.error().message().c_str());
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
        auto at48 = audio::resample_to_16k(speech->samples, 16000);   // copy at 16 kHz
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

void BM_RecorderStop(benchmark::State& state)
{
    int seconds = static_cast<int>(state.range(0));
    bool live = state.range(1) != 0;
    const auto& input = stereo_speech(seconds);
    platform::FakeAudioHost host;
    host.add_endpoint({ { "mic", "Mic", platform::DeviceDirection::Capture, false },
                        { 48000, 2, platform::SampleFormat::F32 } });
    host.set_default_input("mic");
    auto recorder = audio::open_microphone(host, { std::nullopt, 300, true }, {}, audio::silero_vad_factory(model()));
    for (auto _ : state) {
        state.PauseTiming();
        (void)audio::recorder_start(**recorder);
        // 20 ms deliveries, paced at four times real time so that the recorder's live
        // worker runs as it would while the user speaks; with live transcription, a
        // pull every 100 ms of audio.
        auto begin = std::chrono::steady_clock::now();
        for (std::size_t at = 0, n = 0; at < input.size(); at += 1920, ++n) {
            host.deliver_f32(std::span(input).subspan(at, std::min<std::size_t>(1920, input.size() - at)));
            if (live && n % 5 == 4)
                audio::take_stream_samples(**recorder);
            std::this_thread::sleep_until(begin + std::chrono::microseconds(5000 * (n + 1)));
        }
        state.ResumeTiming();
        auto clip = audio::recorder_stop(**recorder);
        benchmark::DoNotOptimize(clip);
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
            + std::string(TOBRIN_JFK_WAV) + "' -t " + std::to_string(seconds) + " -ar 48000 -ac 2 '" + file.string()
            + "'";
        if (std::system(command.c_str()) != 0) {
            std::fprintf(stderr, "could not make %s\n", file.c_str());
            std::exit(1);
        }
    }
    return file;
}

double ffmpeg_seconds(const fs::path& file)
{
    static std::map<fs::path, double> measured;
    if (auto found = measured.find(file); found != measured.end())
        return found->second;
    std::string command = "ffmpeg -hide_banner -loglevel error -nostdin -i '" + file.string()
        + "' -ar 16000 -ac 1 -f f32le - > /dev/null";
    double best = 1e9;
    for (int i = 0; i < 5; ++i) {
        auto start = std::chrono::steady_clock::now();
        if (std::system(command.c_str()) != 0)
            std::exit(1);
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return measured[file] = best;
}

void BM_LoadAudioFile(benchmark::State& state, std::string extension)
{
    int seconds = static_cast<int>(state.range(0));
    auto file = bench_file(extension, seconds);
    double baseline = ffmpeg_seconds(file);
    double total = 0.0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        auto clip = audio::load_audio_file(file, audio::kMaxTranscribedFileLength);
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        benchmark::DoNotOptimize(clip);
    }
    state.counters["ffmpeg_ms"] = baseline * 1000.0;
    state.counters["vs_ffmpeg"] = total / static_cast<double>(state.iterations()) / baseline;
}
BENCHMARK_CAPTURE(BM_LoadAudioFile, wav, std::string("wav"))->Arg(5)->Arg(30)->Arg(120)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_LoadAudioFile, flac, std::string("flac"))->Arg(5)->Arg(30)->Arg(120)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_LoadAudioFile, mp3, std::string("mp3"))->Arg(5)->Arg(30)->Arg(120)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
