// Speech engines, by hand only (never under ctest): our whisper transcription path
// against bare whisper_full on the same clip and model in the same run, what the
// clip-sized encoder window gains, model load time and resident memory, and the
// real-time factor of a streaming recognizer fed 100 ms chunks.
//
//   engine_bench [--runs N]
//
// The Whisper model is base-sized (state 512, 8 heads, 6+6 layers) with zero
// weights: the arithmetic is that of a real base model, the words are not.

#include "bench/measure.h"
#include "tobrin-base/testing/wav_file.h"
#include "tobrin-engine/engine.h"
#include "tobrin-engine/sherpa_library.h"
#include "tobrin-engine/streaming.h"
#include "tobrin-engine/tests/tiny_sherpa.h"
#include "tobrin-engine/whisper_engine.h"

#include <whisper.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using tobrin::bench::Clock;
using tobrin::bench::median;
using tobrin::bench::milliseconds_since;
using tobrin::bench::resident_kib;
using namespace tobrin::engine;

// Repeats the whole speech sample end to end until it is long enough, then cuts the tail, so every
// clip has exactly the wanted length at 16,000 samples a second: 5 s gives 80,000 samples, 30 s
// gives 480,000. The sample must not be empty, because the loop grows the clip by nothing else.
std::vector<float> clip_of(const std::vector<float>& speech, double seconds)
{
    std::vector<float> clip;
    auto wanted = static_cast<std::size_t>(seconds * 16000);
    while (clip.size() < wanted)
        clip.insert(clip.end(), speech.begin(), speech.end());
    clip.resize(wanted);
    return clip;
}

// Drops whatever whisper.cpp logs, so that its messages do not mix with the printed figures.
void quiet_whisper_log(ggml_log_level, const char*, void*)
{
}

// The baseline: whisper.cpp called directly, with nothing of our engine in between but the thread
// count. It owns the context and frees it in the destructor, so keep one object and do not copy
// it: a copy would free the same context again.
struct BareWhisper {
    whisper_context* context;
    explicit BareWhisper(const char* path)
    {
        whisper_context_params params = whisper_context_default_params();
        // Keeps the baseline on the CPU, whatever the library was built with.
        params.use_gpu = false;
        params.flash_attn = false;
        context = whisper_init_from_file_with_params(path, params);
        // The destructor does not run after a throw from here, and with a null context there is
        // nothing to free.
        if (context == nullptr)
            throw std::runtime_error("whisper.cpp could not load the model");
    }
    ~BareWhisper() { whisper_free(context); }

    // Default greedy parameters, or the decoding parameters our engine sets (no
    // timestamps, no carried context, one candidate, non-speech tokens suppressed).
    enum class Parameters { Default, Ours };
    void transcribe(const std::vector<float>& clip, Parameters which) const
    {
        whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
        // The count printed in the report's heading, so the figures can be read against it.
        params.n_threads = static_cast<int>(engine_thread_count());
        params.language = "en";
        // Printing from inside whisper_full would be timed along with the transcription and would
        // break up the report.
        params.print_progress = false;
        params.print_realtime = false;
        params.print_timestamps = false;
        if (which == Parameters::Ours) {
            params.greedy.best_of = 1;
            params.no_context = true;
            params.no_timestamps = true;
            params.print_special = false;
            params.detect_language = false;
            params.suppress_blank = true;
            params.suppress_nst = true;
        }
        if (whisper_full(context, params, clip.data(), static_cast<int>(clip.size())) != 0)
            throw std::runtime_error("whisper_full failed");
    }
};

// Calls run once untimed and then `runs` times on the clock, and returns the median in
// milliseconds. With runs = 3 the callable is called four times, so anything it collects by itself
// comes from four passes.
double time_runs(int runs, const std::function<void()>& run)
{
    run(); // warm caches and the allocator
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        auto start = Clock::now();
        run();
        times.push_back(milliseconds_since(start));
    }
    return median(times);
}

void whisper_figures(int runs)
{
    whisper_log_set(quiet_whisper_log, nullptr);
    const auto speech = tobrin::testing::read_pcm16_mono_16k(TOBRIN_SPEECH_SAMPLE);
    fmt::print("Whisper, base-sized zero-weight model, {} threads, median of {} runs\n", engine_thread_count(), runs);

    long before = resident_kib();
    auto load_start = Clock::now();
    auto opened = WhisperEngine::open(TOBRIN_BENCH_WHISPER_MODEL, std::nullopt);
    double load_ms = milliseconds_since(load_start);
    if (!opened)
        throw std::runtime_error(std::string(opened.error().message()));
    auto engine = std::move(*opened);
    // Read before the bare model is loaded, so the difference from `before` covers our engine
    // alone and not a second copy of the weights.
    long after = resident_kib();
    auto bare_start = Clock::now();
    BareWhisper bare(TOBRIN_BENCH_WHISPER_MODEL);
    double bare_load_ms = milliseconds_since(bare_start);
    fmt::print("  load: ours {:.0f} ms (file check included), bare whisper_init {:.0f} ms\n", load_ms, bare_load_ms);
    // Whole MiB, rounded down by the integer division.
    fmt::print("  resident memory after our load: +{} MiB ({} MiB in all)\n", (after - before) / 1024, after / 1024);

    TranscribeRequest request;
    request.language = "en";
    // The window is chosen through the environment, so the variable has to be set before
    // transcribe and is removed after it. The else branch also clears a value inherited from the
    // shell, which keeps the two variants apart.
    auto ours = [&](const std::vector<float>& clip, bool full_window) {
        if (full_window)
            ::setenv("TOBRIN_WHISPER_FULL_WINDOW", "1", 1);
        else
            ::unsetenv("TOBRIN_WHISPER_FULL_WINDOW");
        if (!engine->transcribe(clip, request))
            throw std::runtime_error("transcription failed");
        ::unsetenv("TOBRIN_WHISPER_FULL_WINDOW");
    };
    // Whisper's encoder works on windows of 30 s, so the short clip fills a sixth of one and the
    // long clip all of it. A clip-sized window has the most to gain on the short one.
    for (double seconds : { 5.0, 30.0 }) {
        auto clip = clip_of(speech, seconds);
        // Taken in turns, so that other load on the machine weighs on all four alike.
        std::vector<std::function<void()>> variants {
            [&] { bare.transcribe(clip, BareWhisper::Parameters::Default); },
            [&] { bare.transcribe(clip, BareWhisper::Parameters::Ours); },
            [&] { ours(clip, true); },
            [&] { ours(clip, false); },
        };
        std::vector<std::vector<double>> times(variants.size());
        for (auto& variant : variants)
            variant(); // warm caches and the allocator
        for (int i = 0; i < runs; ++i) {
            for (std::size_t v = 0; v < variants.size(); ++v) {
                auto start = Clock::now();
                variants[v]();
                times[v].push_back(milliseconds_since(start));
            }
        }
        double bare_default = median(times[0]);
        double bare_same = median(times[1]);
        double ours_full = median(times[2]);
        double ours_sized = median(times[3]);
        // A ratio below 1 means ours was faster: 900 ms against 1000 ms prints 0.900. The ratio to
        // the same parameters leaves out what the choice of decoding parameters gains or costs.
        fmt::print("  {:>2.0f} s clip: bare whisper_full, default greedy {:6.0f} ms, our parameters {:6.0f} ms\n"
                   "             ours, full window  {:6.0f} ms: ratio {:.3f} to default, {:.3f} to same parameters\n"
                   "             ours, sized window {:6.0f} ms: ratio {:.3f} to default, {:.3f} to same parameters\n",
                   seconds, bare_default, bare_same, ours_full, ours_full / bare_default, ours_full / bare_same,
                   ours_sized, ours_sized / bare_default, ours_sized / bare_same);
    }
}

void streaming_figures(int runs)
{
    const SherpaApi* api = sherpa_library();
    if (api == nullptr)
        throw std::runtime_error("unsupported sherpa-onnx");
    const auto speech = tobrin::testing::read_pcm16_mono_16k(TOBRIN_SPEECH_SAMPLE);
    auto live = make_live_recognizer(
        *api,
        tobrin::engine::testing::create_tiny_online_recognizer(*api, TOBRIN_TINY_SHERPA_STREAMING,
                                                               static_cast<int32_t>(engine_thread_count())),
        ModelFamily::Zipformer, { "en" }, {});
    if (!live)
        throw std::runtime_error("no streaming recognizer");

    // 16 samples make a millisecond at 16 kHz.
    double audio_ms = static_cast<double>(speech.size()) / 16.0;
    std::vector<double> chunk_times;
    double total = time_runs(runs, [&] {
        // 1600 samples are 100 ms. The last chunk takes what is left: 4000 samples go in as 1600,
        // 1600 and 800.
        for (std::size_t at = 0; at < speech.size(); at += 1600) {
            auto start = Clock::now();
            live->accept_audio(std::span(speech).subspan(at, std::min<std::size_t>(1600, speech.size() - at)));
            (void)live->current_text();
            // Reading the text is inside the clock, so work done on asking for it counts towards
            // the chunk.
            chunk_times.push_back(milliseconds_since(start));
        }
        // One recognizer serves every pass, so the utterance is ended here before the next pass
        // feeds it again. This time is part of the total but of no chunk.
        live->finish();
    });
    // The median and the 99th percentile are picked by position, which needs sorted times: of 200
    // chunks they are the entries at 100 and 198.
    std::sort(chunk_times.begin(), chunk_times.end());
    fmt::print("Streaming, tiny NeMo CTC model, 100 ms chunks of {:.0f} s of speech\n", audio_ms / 1000);
    fmt::print(
        "  real-time factor {:.4f} (median {:.1f} ms per utterance); per chunk median {:.3f} ms, 99th {:.3f} ms\n",
        total / audio_ms, total, chunk_times[chunk_times.size() / 2], chunk_times[chunk_times.size() * 99 / 100]);
}

} // namespace

int main(int argc, char** argv)
{
    int runs = 3;
    // Stops one short of the end so that argv[i + 1] exists; a final --runs without a value is
    // ignored. Text that is not a number becomes 0 in atoi and is raised to 1, so the medians
    // always have a run to work on.
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string_view(argv[i]) == "--runs")
            runs = std::max(1, std::atoi(argv[i + 1]));
    // Any failure ends the program with status 1. Figures already printed stay, but a failure in
    // the streaming part means the Whisper part does not run.
    try {
        streaming_figures(runs);
        whisper_figures(runs);
    } catch (const std::exception& error) {
        fmt::print(stderr, "engine_bench: {}\n", error.what());
        return 1;
    }
    return 0;
}
