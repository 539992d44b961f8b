// Speech back end, by hand only (never under ctest):
//
// 1. What chunks buy: a 90 s recording is fed to a live chunk session in real time,
//    one second per tick as the dictation thread does, and the time from the end of
//    the audio to the joined text is set against one whole-clip transcription of the
//    same audio through the same back end in the same run.
// 2. Model load on first use and again after an idle unload, against bare
//    whisper_init on the same file, with the resident memory before and after.
//
//   speech_bench [--runs N] [--tokens-per-second R]
//
// Each run takes the 90 s of the recording plus the work.
//
// The Whisper model is base-sized (state 512, 8 heads, 6+6 layers) with zero weights:
// the arithmetic is that of a real base model, the words are not. Nor is the length
// of the text: zero weights never end a segment, so every call decodes up to
// whisper's token limit, and the short rest at the stop costs nearly as much decoding
// as a whole 30 s window. That is the default, the pessimistic figure. With
// --tokens-per-second R every call (the whole clip's and each chunk's alike) may
// decode R tokens per second of its audio, up to one 30 s window's worth per segment,
// as real speech would give (about 3 tokens a second in English).

#include "app/core/core.h"
#include "app/delivery/text_inserter.h"
#include "app/shortcuts/key_diagnostic.h"
#include "app/shortcuts/shortcut_listeners.h"
#include "app/speech/chunks.h"
#include "app/speech/local_speech.h"
#include "app/speech/speech_service.h"
#include "app/speech/tests/bounded_decode.h"
#include "bench/figures.h"
#include "bench/live_cuts.h"
#include "bench/measure.h"
#include "bench/speech_setup.h"
#include "platform/keyboard_output.h"

#include "tobrin-audio/audio_file.h"
#include "tobrin-audio/silero_vad.h"
#include "tobrin-base/log.h"
#include "tobrin-engine/catalog.h"
#include "tobrin-engine/engine.h"
#include "tobrin-engine/store.h"

#include <whisper.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace tobrin;
using bench::Clock;
using bench::median;
using bench::milliseconds_since;
using bench::resident_kib;
using namespace std::chrono_literals;

constexpr std::string_view kModelId = "custom-bench-base";
constexpr double kRecordingSeconds = 90.0;

// Prints the chunk lines with the time since the recording began, so that a run shows
// when each chunk was cut and when its text was in.
struct ChunkTimeline final : base::LogSink {
    Clock::time_point began = Clock::now();
    void write(base::LogLevel, std::string_view target, std::string_view message) override
    {
        if (target == "tobrin_lib::chunks")
            fmt::print("    {:6.1f} s  {}\n", milliseconds_since(began) / 1000.0, message);
    }
};

struct NullEvents final : app::EventSink {
    void emit(std::string_view, std::string) override { }
    void emit_to(std::string_view, std::string_view, std::string) override { }
};

struct LoadFigures {
    double first_ms; // the very first load of the process, the file cold or not
    double again_ms; // median of the loads after an idle unload
    double bare_ms;  // median of bare whisper_init on the same file, in turns with ours
    long loaded_kib;
    long unloaded_kib;
};

// Bare whisper_init on the file: no checks, no slot.
double bare_load_ms()
{
    auto start = Clock::now();
    auto params = whisper_context_default_params();
    params.use_gpu = false;
    params.flash_attn = false;
    whisper_context* context = whisper_init_from_file_with_params(TOBRIN_BENCH_WHISPER_MODEL, params);
    double elapsed = milliseconds_since(start);
    if (context == nullptr)
        throw std::runtime_error("whisper.cpp could not load the model");
    whisper_free(context);
    return elapsed;
}

LoadFigures load_figures(app::LocalSpeech& speech)
{
    constexpr int kTurns = 5;
    LoadFigures figures {};
    auto start = Clock::now();
    speech.preload_model(kModelId, engine::Accelerator::cpu());
    figures.first_ms = milliseconds_since(start);
    if (!speech.next_unload_deadline(0s))
        throw std::runtime_error("the model did not load");
    figures.loaded_kib = resident_kib();
    std::vector<double> again;
    std::vector<double> bare;
    for (int turn = 0; turn < kTurns; ++turn) {
        speech.unload_idle(0s);
        if (turn == 0)
            figures.unloaded_kib = resident_kib();
        bare.push_back(bare_load_ms());
        start = Clock::now();
        speech.preload_model(kModelId, engine::Accelerator::cpu());
        again.push_back(milliseconds_since(start));
    }
    figures.again_ms = median(again);
    figures.bare_ms = median(bare);
    return figures;
}

} // namespace

int main(int argc, char** argv)
{
    int runs = 1;
    double tokens_per_second = 0;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--runs") == 0)
            runs = std::max(1, std::atoi(argv[i + 1]));
        if (std::strcmp(argv[i], "--tokens-per-second") == 0)
            tokens_per_second = std::max(0.0, std::atof(argv[i + 1]));
    }

    try {
        char pattern[] = "/tmp/tobrin-speech-bench-XXXXXX";
        if (::mkdtemp(pattern) == nullptr)
            throw std::runtime_error("no temporary folder");
        std::filesystem::path data = pattern;
        bench::install_bench_model(data / "models", kModelId, TOBRIN_BENCH_WHISPER_MODEL);

        auto silero = audio::load_silero_model(TOBRIN_SILERO_MODEL);
        if (!silero)
            throw std::runtime_error(std::string(silero.error().message()));
        auto sample = audio::load_audio_file(TOBRIN_SPEECH_SAMPLE, std::chrono::minutes(1));
        if (!sample)
            throw std::runtime_error(std::string(sample.error().message()));
        const auto long_clip = bench::repeated_speech(sample->samples, kRecordingSeconds);

        auto local = std::make_shared<app::LocalSpeech>(data / "models",
                                                        *engine::parse_catalog(engine::builtin_catalog_json()));
        // Each call (the whole clip's and each chunk's alike) may decode R tokens per
        // second of its audio, up to one 30 s window's worth: the bound is per segment.
        auto speech = std::make_shared<testing::BoundedDecode>(
            local, [tokens_per_second](std::span<const float> samples) {
                if (tokens_per_second <= 0)
                    return 0;
                double seconds = std::min(static_cast<double>(samples.size()) / 16000.0, 30.0);
                return std::max(1, static_cast<int>(seconds * tokens_per_second + 0.5));
            });
        auto history = store::open_history_store(data);
        if (!history)
            throw std::runtime_error(std::string(history.error().message()));
        auto settings = store::default_settings();
        settings.selected_model_id = std::string(kModelId);
        settings.spoken_languages = { "en" };
        settings.use_gpu = false;
        auto core = std::make_shared<app::Core>(app::CoreParts {
            .events = std::make_shared<NullEvents>(),
            .shell = std::make_shared<bench::NullShell>(),
            .data_dir = data,
            .logs_dir = data / "logs",
            .settings = settings,
            .history = std::move(*history),
            .speech = speech,
            .sound_sender = std::make_shared<audio::SoundChannel>(),
            .vad = audio::silero_vad_factory(*silero),
            .vad_ready = {}, // the model is loaded already
            // Nothing is delivered here: the text stops at the transcription.
            .inserter = std::make_shared<app::TextInserter>(
                nullptr,
                [] {
                    return std::expected<std::unique_ptr<platform::KeyboardOutput>, platform::KeyOutputError>(
                        std::unexpected(platform::KeyOutputError(platform::KeyOutputErrorKind::RequestFailed,
                                                                 "no keys in the benchmark")));
                }),
            .listeners = std::make_shared<app::ShortcutListeners>(),
            .key_diagnostic = std::make_shared<app::KeyDiagnostic>(),
        });

        fmt::print("Speech back end, base-sized zero-weight Whisper model, {} engine threads, {} run(s), {}\n",
                   engine::engine_thread_count(), runs,
                   tokens_per_second > 0 ? fmt::format("decoding {} tokens per second of audio", tokens_per_second)
                                         : std::string("decoding to whisper's own token limit"));
        auto loads = load_figures(*local);
        fmt::print("  model load, first use:         {:7.0f} ms  (ratio {:.2f} to bare whisper_init)\n", loads.first_ms,
                   loads.first_ms / loads.bare_ms);
        fmt::print("  model load after idle unload:  {:7.0f} ms  (median of 5; bare whisper_init {:.0f} ms in turns "
                   "with it: ratio {:.2f})\n",
                   loads.again_ms, loads.bare_ms, loads.again_ms / loads.bare_ms);
        fmt::print("  resident memory: {} MiB loaded, {} MiB after the idle unload\n", loads.loaded_kib / 1024,
                   loads.unloaded_kib / 1024);

        app::TranscribeOptions options { .accelerator = engine::Accelerator::cpu(),
                                         .languages = { "en" },
                                         .vocabulary = {},
                                         .language = "en",
                                         .translate = false };
        auto timeline = std::make_shared<ChunkTimeline>();
        base::set_log_sink(timeline);
        base::set_max_log_level(base::LogLevel::Info);
        // The machine is shared: the whole clip (as long as the session's audio) is timed
        // twice right after each chunked session, and the mean of the two is that run's
        // baseline; sessions and baselines take turns.
        auto time_whole_clip = [&](std::span<const float> audio) {
            auto start = Clock::now();
            auto whole = speech->transcribe(kModelId, audio, options);
            if (!whole)
                throw std::runtime_error(std::string(whole.error().message()));
            return std::pair { milliseconds_since(start), whole->text.size() };
        };
        // One chunked session, fed a second of audio a second. `stop_before_cut`: the
        // worst case, a recording that ends one second before a cut would come, so the
        // stop has to transcribe almost a whole chunk itself. (Waiting for the tail to
        // reach a set length can miss it: the speaker's pauses may bring the cut sooner.)
        const auto worst_clip = bench::stopped_before_a_cut(sample->samples, app::chunk_lengths(settings),
                                                            audio::silero_vad_factory(*silero));
        struct Session {
            double whole_ms;
            double after_stop_ms;
        };
        auto run_session = [&](int run, bool stop_before_cut) {
            const auto& clip = stop_before_cut ? worst_clip : long_clip;
            auto live = app::LiveChunks::start(settings, core, core->dictation_generation().raise(), Clock::now());
            if (!live)
                throw std::runtime_error(std::string(live.error().message()));
            auto began = Clock::now();
            timeline->began = began;
            std::size_t fed = 0;
            std::size_t last_queued = 0;
            double last_cut_seconds = 0;
            for (int second = 1; fed < clip.size(); ++second) {
                std::this_thread::sleep_until(began + std::chrono::seconds(second));
                std::size_t next = std::min(clip.size(), fed + 16000);
                live->feed(std::span(clip).subspan(fed, next - fed));
                fed = next;
                if (auto queued = live->chunks_queued(); queued > last_queued) {
                    last_queued = queued;
                    last_cut_seconds = static_cast<double>(fed) / 16000.0;
                }
            }
            auto heard = std::span(clip).first(fed);
            auto queued = live->chunks_queued();
            auto stopped = Clock::now();
            auto joined = app::finish_live_chunks(std::move(*live), {});
            double after_stop = milliseconds_since(stopped);
            if (!joined)
                throw std::runtime_error(joined.error().code);
            auto [first_ms, whole_chars] = time_whole_clip(heard);
            auto second_ms = time_whole_clip(heard).first;
            double whole = (first_ms + second_ms) / 2;
            double seconds = static_cast<double>(fed) / 16000.0;
            fmt::print("  run {}: {:.0f} s of audio, {}whole clip {:.0f} ms ({:.0f} and {:.0f}; {} chars); "
                       "chunked, {} chunks queued while recording: text {:.0f} ms after the end of the audio ({} "
                       "chars), ratio {:.3f}\n",
                       run + 1, seconds,
                       stop_before_cut ? fmt::format("{:.0f} s since the last cut, ", seconds - last_cut_seconds)
                                       : std::string(),
                       whole, first_ms, second_ms, whole_chars, queued, after_stop, joined->text.size(),
                       after_stop / whole);
            return Session { whole, after_stop };
        };
        for (bool worst : { false, true }) {
            fmt::print("  chunks while recording, {}:\n", worst ? "stopped just before a cut (the worst case)"
                                                                : fmt::format("{:.0f} s", kRecordingSeconds));
            std::vector<double> whole_ms, after_stop_ms, ratios;
            for (int run = 0; run < runs; ++run) {
                auto session = run_session(run, worst);
                whole_ms.push_back(session.whole_ms);
                after_stop_ms.push_back(session.after_stop_ms);
                ratios.push_back(session.after_stop_ms / session.whole_ms);
            }
            fmt::print("  {} runs: whole clip {:.0f} ms, chunked text {:.0f} ms after the end of the audio "
                       "(medians); ratio min {:.3f} median {:.3f} max {:.3f} (goal at most 0.3)\n",
                       runs, median(whole_ms), median(after_stop_ms), *std::ranges::min_element(ratios), median(ratios),
                       *std::ranges::max_element(ratios));
            bench::print_figure(worst ? "chunked transcription, stop just before a cut: stop to text"
                                      : "chunked transcription, 90 s: stop to text",
                                "ms", { bench::GoalKind::RatioAtMost, 0.3 }, after_stop_ms, whole_ms,
                                "whole clip transcribed at the stop");
        }
        std::filesystem::remove_all(data);
    } catch (const std::exception& error) {
        fmt::print(stderr, "speech_bench: {}\n", error.what());
        return 1;
    }
    return 0;
}
