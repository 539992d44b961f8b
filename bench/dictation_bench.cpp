// The dictation thread, by hand only (never under ctest):
//
// 1. Start to the microphone recording: the Start command's whole work on the
//    dictation thread, with the microphone kept open between dictations and without.
// 2. Stop to the clip ready (the recording's end converted to 16 kHz and trimmed to
//    the speech, the transcription thread started), after 30 s recorded in real time.
// 3. Stop to the text in the window for 5 s and 30 s clips, transcribed whole at the
//    stop, against bare whisper_full of the same clip (the recording as the dictation
//    stored it) with the parameters our engine sets, its text pasted the same way into
//    the same window, in turns in the same run; our back end's transcribe of the clip
//    alone is printed beside them.
// 4. A 90 s dictation with chunks transcribed while recording: Stop to the text in the
//    window against one whole-clip transcription of the same audio, pasted the same way.
// 5. The first stop after the program's start against a later one, stop to clip ready
//    and stop to text in the window: each round is a
//    fresh process (the voice-activity library's first load is once per process)
//    that builds the dictation as start-up does, with the voice-activity model left
//    unloaded until the first recording asks for a detector (the program's own way:
//    the live worker loads it while the user speaks, and a stop that comes first
//    leaves the trim to the transcription), dictates 1 s at once, then 1 s again.
//
//   dictation_bench [--runs N] [--long-runs M] [--first-stop-rounds K] [--tokens-per-second R]
//
// N runs of the 5 s and 30 s clips (default 11), M of the 90 s one (default 5); each
// figure is printed as min / median / max, and as a FIGURE line for bench/run-all. On a
// machine others use too, run it with OMP_WAIT_POLICY=PASSIVE: whisper.cpp's spinning
// workers then stop turning other programs' load into tenfold slow-downs of single runs.
// Run inside a desktop:
//   scripts/with-desktop build/release/bench/dictation_bench [options]
//
// The microphone is the fake sound server at 48 kHz stereo, 16-bit, fed in real time
// in 10 ms blocks (with PULSE_SERVER set, step 1 also runs on the real sound server).
// The rest is the program's: the pill window with its page, shown and hidden by the
// shell as a dictation goes, and the delivery pasting through the X11 clipboard and
// XTest's Ctrl+V into another program's window (the tests' text window), which must
// then hold the text; the baselines paste their text through the same inserter into
// the same window. The insertion's own cost against xclip and xdotool is insertion_bench's.
// The Whisper model is base-sized with zero weights (the arithmetic
// of a real base model, not its words); zero weights never end a segment, so each
// decode is bounded to R tokens per second of its audio (default 3, about what English
// speech gives), the same bound for our path and the baselines.

#include "app/core/core.h"
#include "app/delivery/delivery.h"
#include "app/delivery/tests/text_target.h"
#include "app/delivery/text_inserter.h"
#include "app/dictation/dictation.h"
#include "app/dictation/dictation_session.h"
#include "app/dictation/microphone.h"
#include "app/program/voice_activity.h"
#include "app/shortcuts/key_diagnostic.h"
#include "app/shortcuts/shortcut_listeners.h"
#include "app/speech/chunks.h"
#include "app/speech/local_speech.h"
#include "app/speech/speech_service.h"
#include "app/speech/tests/bounded_decode.h"
#include "bench/figures.h"
#include "bench/live_cuts.h"
#include "bench/measure.h"
#include "bench/program_desktop.h"
#include "bench/speech_setup.h"
#include "tobrin-store/tests/no_settings_hooks.h"

#include "platform/fake/fake_audio_host.h"
#include "platform/linux/pulse_audio_host.h"
#include "tobrin-audio/audio_file.h"
#include "tobrin-audio/silero_vad.h"
#include "tobrin-base/channel.h"
#include "tobrin-base/log.h"
#include "tobrin-base/unicode_text.h"
#include "tobrin-base/utf8.h"
#include "tobrin-engine/catalog.h"
#include "tobrin-engine/engine.h"
#include "tobrin-engine/store.h"
#include "tobrin-engine/whisper_engine.h"

#include <whisper.h>

#include <X11/Xlib.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

using namespace tobrin;
using bench::Clock;
using bench::median;
using bench::milliseconds_between;
using bench::milliseconds_since;
using namespace std::chrono_literals;

constexpr std::string_view kModelId = "custom-bench-base";
constexpr std::uint32_t kDeviceRate = 48000;

// Every event goes on to the shell, which hands it to the pages as the program does;
// the text of each "transcription-done" is kept for the benchmark to wait for.
struct DeliveredTexts final : app::EventSink {
    std::shared_ptr<app::EventSink> pages;
    base::Channel<std::string> done;
    void emit(std::string_view event, std::string payload) override
    {
        if (event == app::kTranscriptionDoneEvent) {
            auto entry = nlohmann::json::parse(payload, nullptr, false);
            done.send(entry.is_object() && entry.contains("text") && entry["text"].is_string()
                          ? entry["text"].get<std::string>()
                          : std::string());
        }
        if (pages)
            pages->emit(event, std::move(payload));
    }
    void emit_to(std::string_view window, std::string_view event, std::string payload) override
    {
        if (pages)
            pages->emit_to(window, event, std::move(payload));
    }
};

// 16 kHz mono to the fake device's 48 kHz stereo 16-bit, by repeating each sample.
std::vector<std::byte> device_bytes(const std::vector<float>& samples)
{
    std::vector<std::byte> bytes;
    bytes.reserve(samples.size() * 3 * 2 * 2);
    for (float sample : samples) {
        auto value = static_cast<std::int16_t>(std::clamp(sample, -1.0f, 1.0f) * 32767.0f);
        for (int copy = 0; copy < 6; ++copy) {
            bytes.push_back(static_cast<std::byte>(value & 0xFF));
            bytes.push_back(static_cast<std::byte>((value >> 8) & 0xFF));
        }
    }
    return bytes;
}

void quiet_whisper_log(ggml_log_level, const char*, void*)
{
}

struct Bench {
    std::filesystem::path data;
    double tokens_per_second { 3.0 };
    std::shared_ptr<app::LocalSpeech> local;
    std::shared_ptr<testing::BoundedDecode> speech;
    std::shared_ptr<DeliveredTexts> events = std::make_shared<DeliveredTexts>();
    std::unique_ptr<bench::ProgramDesktop> desktop;
    std::shared_ptr<app::Core> core;
    std::unique_ptr<testing::TextTarget> window;
    std::shared_ptr<platform::FakeAudioHost> host = std::make_shared<platform::FakeAudioHost>();
    std::shared_ptr<const app::DictationContext> context;
    whisper_context* bare { nullptr };

    // A fresh data folder under /tmp named after `name`, with the benchmark's model
    // installed; whisper.cpp's log and ours quiet but for warnings.
    Bench(const std::string& name, double tokens)
        : tokens_per_second(tokens)
    {
        std::string pattern = "/tmp/" + name + "-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("no temporary folder");
        data = pattern;
        bench::install_bench_model(data / "models", kModelId, TOBRIN_BENCH_WHISPER_MODEL);
        whisper_log_set(quiet_whisper_log, nullptr);
        base::set_max_log_level(base::LogLevel::Warn);
    }

    ~Bench()
    {
        // The window and the pages go before their folder does.
        window.reset();
        desktop.reset();
        std::error_code ignored;
        std::filesystem::remove_all(data, ignored);
    }
    Bench(const Bench&) = delete;
    Bench& operator=(const Bench&) = delete;

    int token_bound(std::size_t samples) const
    {
        // Per segment, and a segment is at most one 30 s window.
        double seconds = std::min(static_cast<double>(samples) / 16000.0, 30.0);
        return std::max(1, static_cast<int>(seconds * tokens_per_second + 0.5));
    }

    // The speech back end, the core, the pill and the dictation context as the
    // program's start-up builds them, on the fake sound server's microphone, then the
    // window the texts are pasted into, holding the focus. The settings are the
    // benchmark's (the model, English, CPU, no sounds, pasted with Ctrl+V and no
    // trailing space, fillers kept) with `adjust` applied.
    void assemble(audio::VadFactory vad, const std::function<void(store::Settings&)>& adjust,
                  std::function<bool()> vad_ready = {})
    {
        local = std::make_shared<app::LocalSpeech>(data / "models",
                                                   *engine::parse_catalog(engine::builtin_catalog_json()));
        speech = std::make_shared<testing::BoundedDecode>(
            local, [this](std::span<const float> samples) { return token_bound(samples.size()); });
        auto history = store::open_history_store(data);
        if (!history)
            throw std::runtime_error(std::string(history.error().message()));
        auto settings = store::default_settings();
        settings.selected_model_id = std::string(kModelId);
        settings.spoken_languages = { "en" };
        settings.use_gpu = false;
        settings.sounds_enabled = false;
        settings.insert_mode = store::InsertMode::Paste;
        settings.paste_key = store::PasteKey::CtrlV;
        settings.trailing_space = false;
        settings.auto_submit = std::nullopt;
        settings.remove_fillers = false;
        adjust(settings);
        desktop = std::make_unique<bench::ProgramDesktop>(data / "webview");
        events->pages = desktop->shell();
        core = std::make_shared<app::Core>(app::CoreParts {
            .events = events,
            .shell = desktop->shell(),
            .data_dir = data,
            .logs_dir = data / "logs",
            .settings = settings,
            .history = std::move(*history),
            .speech = speech,
            .sound_sender = std::make_shared<audio::SoundChannel>(),
            .vad = std::move(vad),
            .vad_ready = std::move(vad_ready),
            .inserter = desktop->make_inserter(),
            .listeners = std::make_shared<app::ShortcutListeners>(),
            .key_diagnostic = std::make_shared<app::KeyDiagnostic>(),
        });
        desktop->attach(core);
        host->add_endpoint({ { "mic", "Bench Microphone", platform::DeviceDirection::Capture, false },
                             { kDeviceRate, 2, platform::SampleFormat::I16 } });
        host->set_default_input("mic");
        auto dictation_context = std::make_shared<app::DictationContext>();
        dictation_context->audio_host = host;
        dictation_context->audio_controls = app::system_audio_controls();
        dictation_context->steady_now = [] { return Clock::now(); };
        dictation_context->wall_now = store::system_now_ms;
        dictation_context->start_thread = app::start_worker_thread;
        context = dictation_context;
        window = std::make_unique<testing::TextTarget>(TOBRIN_TEXT_TARGET_WINDOW);
        if (!window->ready())
            throw std::runtime_error("the text window did not get the focus");
    }

    // Empties the window before a timed step, so that the text it must hold afterwards
    // is the step's alone.
    void clear_window()
    {
        window->send("clear");
        if (window->wait_for_text(""))
            throw std::runtime_error("the text window did not clear");
    }

    // Waits until the window holds `text`; a failed or lost delivery ends the benchmark
    // rather than giving a figure for work that was not done.
    void wait_for_window(const std::string& text)
    {
        if (auto shown = window->wait_for_text(text, std::chrono::seconds(30)))
            throw std::runtime_error(fmt::format("the window holds \"{}\" instead of \"{}\"", *shown, text));
    }

    // A baseline's delivery: the same inserter call the dictation's delivery makes, with
    // the options it takes from the settings, into the same window.
    void paste_and_wait(std::string_view raw_text)
    {
        std::string text(base::trim_unicode_white_space(raw_text));
        if (text.empty())
            throw std::runtime_error("the baseline transcribed no text to paste");
        auto& inserter = core->inserter();
        auto turn = inserter.take_turn();
        if (auto inserted = inserter.insert_text(turn, text, app::insert_options(core->snapshot_settings())); !inserted)
            throw std::runtime_error("the baseline's paste failed: " + inserted.error().detail());
        wait_for_window(text);
    }

    // Whisper as our engine calls it (window sized to the clip, one candidate, no
    // timestamps or context, non-speech tokens suppressed), with nothing around it but
    // the paste of its text into the window.
    double bare_whisper_ms(const std::vector<float>& clip)
    {
        clear_window();
        whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
        params.greedy.best_of = 1;
        params.n_threads = static_cast<int>(engine::engine_thread_count());
        params.max_tokens = token_bound(clip.size());
        params.no_context = true;
        params.no_timestamps = true;
        params.print_special = false;
        params.print_progress = false;
        params.print_realtime = false;
        params.print_timestamps = false;
        if (auto window = engine::compute_audio_ctx(clip.size(), false, nullptr))
            params.audio_ctx = static_cast<int>(*window);
        params.language = "en";
        params.detect_language = false;
        params.suppress_blank = true;
        params.suppress_nst = true;
        auto start = Clock::now();
        if (whisper_full(bare, params, clip.data(), static_cast<int>(clip.size())) != 0)
            throw std::runtime_error("whisper_full failed");
        std::string text;
        // Zero weights give byte tokens that split characters: as our engine does, each
        // segment's ill-formed bytes become U+FFFD, or the clipboard refuses the text.
        for (int segment = 0, count = whisper_full_n_segments(bare); segment < count; ++segment)
            text += base::utf8_lossy(whisper_full_get_segment_text(bare, segment));
        paste_and_wait(text);
        return milliseconds_since(start);
    }

    enum class Paste { No, Yes };

    // Our back end's transcription of the whole clip, and with Paste::Yes the paste of
    // its text into the window.
    double back_end_ms(const std::vector<float>& clip, Paste paste)
    {
        app::TranscribeOptions options { .accelerator = engine::Accelerator::cpu(),
                                         .languages = { "en" },
                                         .vocabulary = {},
                                         .language = "en",
                                         .translate = false };
        if (paste == Paste::Yes)
            clear_window();
        auto start = Clock::now();
        auto transcript = speech->transcribe(kModelId, clip, options);
        if (!transcript)
            throw std::runtime_error("the back end could not transcribe");
        if (paste == Paste::Yes)
            paste_and_wait(transcript->text);
        return milliseconds_since(start);
    }

    void use_settings(bool keep_mic_ready)
    {
        tobrin::testing::NoSettingsHooks hooks;
        auto settings = core->snapshot_settings();
        settings.keep_mic_ready = keep_mic_ready;
        if (!store::save_and_apply_settings(core->settings().begin_change(), settings, core->history(), hooks))
            throw std::runtime_error("cannot save the settings");
    }

    // Feeds `clip` in real time in 10 ms blocks; `each_block` runs after every block.
    void speak(const std::vector<float>& clip, const std::function<void()>& each_block = {})
    {
        auto bytes = device_bytes(clip);
        constexpr std::size_t kBlockBytes = kDeviceRate / 100 * 2 * 2;
        auto began = Clock::now();
        for (std::size_t at = 0, block = 1; at < bytes.size(); at += kBlockBytes, ++block) {
            std::size_t end = std::min(bytes.size(), at + kBlockBytes);
            host->deliver(std::span(bytes).subspan(at, end - at));
            if (each_block)
                each_block();
            std::this_thread::sleep_until(began + block * 10ms);
        }
    }

    // The newest entry's recording, as the dictation stored it.
    std::vector<float> stored_clip()
    {
        auto page = core->history().list_entries({ .search = std::nullopt, .starred_only = false, .limit = 1 });
        if (!page || page->entries.empty() || !page->entries.front().audio_path)
            throw std::runtime_error("the dictation stored no recording");
        auto clip = audio::load_audio_file(*page->entries.front().audio_path, std::chrono::minutes(5));
        if (!clip)
            throw std::runtime_error(std::string(clip.error().message()));
        return clip->samples;
    }
};

void start_figures(Bench& bench, const std::shared_ptr<platform::AudioHost>& host, std::string_view host_name)
{
    constexpr int kStarts = 20;
    for (bool keep : { true, false }) {
        bench.use_settings(keep);
        auto context = std::make_shared<app::DictationContext>(*bench.context);
        context->audio_host = host;
        app::DictationSession session(bench.core, context);
        if (keep && !app::open_session_microphone(session))
            throw std::runtime_error("cannot open the microphone");
        std::vector<double> times;
        for (int i = 0; i < kStarts; ++i) {
            auto start = Clock::now();
            app::dispatch_dictation_command(session, app::StartDictation { 0 });
            times.push_back(milliseconds_since(start));
            if (bench.core->recording_status().state != app::RecordingState::Listening)
                throw std::runtime_error("the dictation did not start");
            app::dispatch_dictation_command(session, app::CancelDictation {});
        }
        fmt::print("  start to recording, {}, microphone {}: min {:.2f} ms, median {:.2f} ms, max {:.2f} ms "
                   "(goal < 30 ms)\n",
                   host_name, keep ? "kept open" : "opened at the start", *std::ranges::min_element(times),
                   median(times), *std::ranges::max_element(times));
        bench::print_figure(fmt::format("dictation start to recording, {}, microphone {}", host_name,
                                        keep ? "kept open" : "opened at the start"),
                            "ms", { bench::GoalKind::ValueAtMost, 30 }, times);
    }
}

} // namespace

struct StopFigures {
    std::vector<double> start_ms;
    std::vector<double> clip_ready_ms;
    std::vector<double> text_ms;
};

// One dictation of `clip` on `session`: Start, the clip in real time (with the live
// tick once a second when `ticks`), Stop, and the wait until the window holds the text
// and the delivery has ended (the dictation reports it done after the paste, with the
// user's clipboard back in place).
void dictate(Bench& bench, app::DictationSession& session, const std::vector<float>& clip, bool ticks,
             StopFigures& figures)
{
    bench.clear_window();
    auto starting = Clock::now();
    app::dispatch_dictation_command(session, app::StartDictation { 0 });
    figures.start_ms.push_back(milliseconds_since(starting));
    if (auto status = bench.core->recording_status(); status.state != app::RecordingState::Listening)
        throw std::runtime_error(fmt::format("the dictation did not start: state {}, {}",
                                             static_cast<int>(status.state), status.error.value_or("no error")));
    std::size_t blocks = 0;
    bench.speak(clip, [&] {
        if (ticks && ++blocks % 100 == 0)
            app::run_dictation_timeouts(session, Clock::now());
    });
    // A second or more after the start the shell has long shown the pill.
    if (!bench.desktop->pill_visible())
        throw std::runtime_error("the pill is not shown while recording");
    auto stopped = Clock::now();
    app::dispatch_dictation_command(session, app::StopDictation {});
    figures.clip_ready_ms.push_back(milliseconds_since(stopped));
    auto text = bench.events->done.receive_for(10min);
    if (!text)
        throw std::runtime_error("no text after the stop");
    bench.wait_for_window(*text);
    figures.text_ms.push_back(milliseconds_since(stopped));
}

// One round of figure 5 in this process: prints "ROUND<TAB>first start<TAB>first
// stop<TAB>later stop<TAB>first stop to text<TAB>later stop to text" in milliseconds.
void first_stop_round(double tokens_per_second)
{
    Bench bench("tobrin-first-stop-bench", tokens_per_second);
    auto sample = audio::load_audio_file(TOBRIN_SPEECH_SAMPLE, std::chrono::minutes(1));
    if (!sample)
        throw std::runtime_error(std::string(sample.error().message()));
    auto clip = bench::repeated_speech(sample->samples, 1.0);

    // From here on as the program's start-up: the voice-activity model is named but
    // not loaded, and the first dictation follows at once.
    auto voice_activity = std::make_shared<app::VoiceActivityModel>(TOBRIN_SILERO_MODEL);
    bench.assemble(
        app::voice_activity_factory(voice_activity), [](store::Settings& settings) { settings.keep_mic_ready = true; },
        [voice_activity] { return voice_activity->load_ended(); });
    // As start-up does with the selected model.
    bench.local->preload_model(kModelId, engine::Accelerator::cpu());
    app::DictationSession session(bench.core, bench.context);
    if (!app::open_session_microphone(session))
        throw std::runtime_error("cannot open the microphone");

    StopFigures figures;
    dictate(bench, session, clip, false, figures);
    // The text is out before the state is back to idle, and a Start meanwhile is refused.
    for (auto deadline = Clock::now() + 10s; bench.core->recording_status().state != app::RecordingState::Idle;) {
        if (Clock::now() > deadline)
            throw std::runtime_error("the first dictation did not end");
        std::this_thread::sleep_for(1ms);
    }
    dictate(bench, session, clip, false, figures);
    fmt::print("ROUND\t{:.3f}\t{:.3f}\t{:.3f}\t{:.3f}\t{:.3f}\n", figures.start_ms[0], figures.clip_ready_ms[0],
               figures.clip_ready_ms[1], figures.text_ms[0], figures.text_ms[1]);
}

// Figure 5: `rounds` fresh processes, one after the other.
void first_stop_figures(int rounds, double tokens_per_second)
{
    std::vector<double> first, later, first_start, first_text, later_text;
    for (int round = 0; round < rounds; ++round) {
        auto command = fmt::format("/proc/{}/exe --first-stop-round --tokens-per-second {}", ::getpid(),
                                   tokens_per_second);
        FILE* child = ::popen(command.c_str(), "r");
        if (child == nullptr)
            throw std::runtime_error("cannot start a round");
        char line[256] {};
        double start_ms = -1, first_ms = -1, later_ms = -1, first_text_ms = -1, later_text_ms = -1;
        while (std::fgets(line, sizeof line, child) != nullptr)
            if (std::sscanf(line, "ROUND\t%lf\t%lf\t%lf\t%lf\t%lf", &start_ms, &first_ms, &later_ms, &first_text_ms,
                            &later_text_ms)
                == 5)
                break;
        while (std::fgets(line, sizeof line, child) != nullptr) { }
        if (::pclose(child) != 0 || first_ms < 0)
            throw std::runtime_error("a round of the first stop failed");
        first_start.push_back(start_ms);
        first.push_back(first_ms);
        later.push_back(later_ms);
        first_text.push_back(first_text_ms);
        later_text.push_back(later_text_ms);
    }
    fmt::print("  first stop after start, 1 s dictated at once, voice-activity model loaded on first use, medians "
               "of {} rounds: first start {:.1f} ms, first stop {:.1f} ms (slowest {:.1f} ms), later stop {:.1f} ms\n",
               rounds, median(first_start), median(first), *std::ranges::max_element(first), median(later));
    bench::print_figure("dictation: first stop after start, against a later stop", "ms",
                        { bench::GoalKind::ValueAtMost, 100 }, first, later, "a later stop of the same run");
    fmt::print("  stop to text in the window, same rounds: first dictation min / median / max {:.0f} / {:.0f} / {:.0f} "
               "ms, later dictation {:.0f} / {:.0f} / {:.0f} ms\n",
               *std::ranges::min_element(first_text), median(first_text), *std::ranges::max_element(first_text),
               *std::ranges::min_element(later_text), median(later_text), *std::ranges::max_element(later_text));
    // The first dictation's text should come as soon as a later one's: nothing the
    // program could have done while it waited is left for the first stop.
    bench::print_figure("dictation: first stop to text after start, against a later stop", "ms",
                        { bench::GoalKind::RatioAtMost, 1.1 }, first_text, later_text, "a later stop of the same run");
}

int main(int argc, char** argv)
{
    // Before any other Xlib call: the toolkit and the key output talk to the display
    // from threads of their own.
    XInitThreads();
    int runs = 11;
    int long_runs = 5;
    int first_stop_rounds = 5;
    double tokens_per_second = 3.0;
    bool round_only = false;
    for (int i = 1; i < argc; ++i)
        round_only = round_only || std::strcmp(argv[i], "--first-stop-round") == 0;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--runs") == 0)
            runs = std::max(1, std::atoi(argv[i + 1]));
        if (std::strcmp(argv[i], "--long-runs") == 0)
            long_runs = std::max(1, std::atoi(argv[i + 1]));
        if (std::strcmp(argv[i], "--first-stop-rounds") == 0)
            first_stop_rounds = std::max(1, std::atoi(argv[i + 1]));
        if (std::strcmp(argv[i], "--tokens-per-second") == 0)
            tokens_per_second = std::max(0.1, std::atof(argv[i + 1]));
    }
    if (round_only) {
        try {
            first_stop_round(tokens_per_second);
        } catch (const std::exception& error) {
            fmt::print(stderr, "dictation_bench round: {}\n", error.what());
            return 1;
        }
        return 0;
    }

    std::setvbuf(stdout, nullptr, _IOLBF, 0); // each figure as soon as it is known
    try {
        // First, while this process has loaded nothing its rounds would compete with.
        first_stop_figures(first_stop_rounds, tokens_per_second);
        Bench bench("tobrin-dictation-bench", tokens_per_second);

        auto silero = audio::load_silero_model(TOBRIN_SILERO_MODEL);
        if (!silero)
            throw std::runtime_error(std::string(silero.error().message()));
        auto sample = audio::load_audio_file(TOBRIN_SPEECH_SAMPLE, std::chrono::minutes(1));
        if (!sample)
            throw std::runtime_error(std::string(sample.error().message()));

        bench.assemble(audio::silero_vad_factory(*silero),
                       [](store::Settings& settings) { settings.audio_retention = store::AudioRetention::forever(); });

        // Chunks while recording, for 90 s and for the worst case, each clip with the
        // audio its stop leaves as the live ticks cut it.
        std::vector<std::pair<std::vector<float>, double>> chunked_clips;
        {
            auto lengths = app::chunk_lengths(bench.core->snapshot_settings());
            auto vad = audio::silero_vad_factory(*silero);
            for (auto& clip : { bench::repeated_speech(sample->samples, 90.0),
                                bench::stopped_before_a_cut(sample->samples, lengths, vad) }) {
                auto cuts = bench::live_cuts(clip, lengths, vad);
                double tail = static_cast<double>(clip.size() - (cuts.empty() ? 0 : cuts.back().at)) / 16000.0;
                fmt::print("  with chunks: {:.1f} s clip, {} cuts while recording, {:.1f} s left at the stop\n",
                           static_cast<double>(clip.size()) / 16000.0, cuts.size(), tail);
                chunked_clips.emplace_back(clip, tail);
            }
        }

        auto bare_params = whisper_context_default_params();
        bare_params.use_gpu = false;
        bare_params.flash_attn = false;
        bench.bare = whisper_init_from_file_with_params(TOBRIN_BENCH_WHISPER_MODEL, bare_params);
        if (bench.bare == nullptr)
            throw std::runtime_error("whisper.cpp could not load the model");
        bench.local->preload_model(kModelId, engine::Accelerator::cpu());

        fmt::print("Dictation thread, base-sized zero-weight Whisper model, {} engine threads, decoding {} tokens per "
                   "second of audio\n",
                   engine::engine_thread_count(), tokens_per_second);
        start_figures(bench, bench.host, "fake sound server");
        if (std::getenv("PULSE_SERVER"))
            start_figures(bench, platform::make_pulse_audio_host(), "PulseAudio");

        bench.use_settings(true);
        app::DictationSession session(bench.core, bench.context);
        if (!app::open_session_microphone(session))
            throw std::runtime_error("cannot open the microphone");
        for (double seconds : { 5.0, 30.0 }) {
            auto clip = bench::repeated_speech(sample->samples, seconds);
            StopFigures warm;
            dictate(bench, session, clip, false, warm); // caches, allocator, the model in memory
            // The same audio gives the same trimmed clip every time: the baselines take
            // the recording the dictation stored, just before and just after each run.
            auto stored = bench.stored_clip();
            (void)bench.bare_whisper_ms(stored); // the bare context's first run at this length warms it alike
            StopFigures figures;
            std::vector<double> bare_ms, back_end_ms, to_bare, to_back_end;
            for (int run = 0; run < runs; ++run) {
                double bare_before = bench.bare_whisper_ms(stored);
                double back_end_before = bench.back_end_ms(stored, Bench::Paste::No);
                dictate(bench, session, clip, false, figures);
                bare_ms.push_back((bare_before + bench.bare_whisper_ms(stored)) / 2);
                back_end_ms.push_back((back_end_before + bench.back_end_ms(stored, Bench::Paste::No)) / 2);
                to_bare.push_back(figures.text_ms.back() / bare_ms.back());
                to_back_end.push_back(figures.text_ms.back() / back_end_ms.back());
            }
            fmt::print("  {:>2.0f} s clip ({:.2f} s after the trim), whole at the stop, medians of {} runs:\n"
                       "      stop to clip ready {:.1f} ms (slowest {:.1f} ms), stop to text in the window {:.0f} ms\n"
                       "      bare whisper_full and the same paste {:.0f} ms: ratio {:.3f} (goal at most 1.05); our "
                       "back end alone, no paste, {:.0f} ms: ratio {:.3f}\n",
                       seconds, static_cast<double>(stored.size()) / 16000.0, runs, median(figures.clip_ready_ms),
                       *std::max_element(figures.clip_ready_ms.begin(), figures.clip_ready_ms.end()),
                       median(figures.text_ms), median(bare_ms), median(to_bare), median(back_end_ms),
                       median(to_back_end));
            fmt::print("      stop to text min / median / max {:.0f} / {:.0f} / {:.0f} ms; bare whisper_full and paste "
                       "{:.0f} / {:.0f} / {:.0f} ms; ratio of each run to its baseline {:.3f} / {:.3f} / {:.3f}\n",
                       *std::ranges::min_element(figures.text_ms), median(figures.text_ms),
                       *std::ranges::max_element(figures.text_ms), *std::ranges::min_element(bare_ms), median(bare_ms),
                       *std::ranges::max_element(bare_ms), *std::ranges::min_element(to_bare), median(to_bare),
                       *std::ranges::max_element(to_bare));
            bench::print_figure(fmt::format("dictation stop to text in the window, {:.0f} s clip", seconds), "ms",
                                { bench::GoalKind::RatioAtMost, 1.05 }, figures.text_ms, bare_ms,
                                "bare whisper_full of the same clip, pasted the same way");
        }

        for (const auto& [long_clip, tail] : chunked_clips) {
            double seconds = static_cast<double>(long_clip.size()) / 16000.0;
            StopFigures chunked;
            std::vector<double> whole_ms;
            for (int run = 0; run < long_runs; ++run) {
                double before = bench.back_end_ms(long_clip, Bench::Paste::Yes);
                dictate(bench, session, long_clip, true, chunked);
                whole_ms.push_back((before + bench.back_end_ms(long_clip, Bench::Paste::Yes)) / 2);
                fmt::print("  {:.0f} s, run {}: whole clip {:.0f} ms; chunks while recording: stop to clip ready "
                           "{:.1f} ms, stop to text {:.0f} ms, ratio {:.3f}\n",
                           seconds, run + 1, whole_ms.back(), chunked.clip_ready_ms.back(), chunked.text_ms.back(),
                           chunked.text_ms.back() / whole_ms.back());
            }
            fmt::print("  {:.0f} s ({:.1f} s left at the stop), median of {} runs: stop to text {:.0f} ms against "
                       "{:.0f} ms for the whole clip: ratio {:.3f} (goal at most 0.3)\n",
                       seconds, tail, long_runs, median(chunked.text_ms), median(whole_ms),
                       median(chunked.text_ms) / median(whole_ms));
            bench::print_figure(fmt::format("dictation of {:.0f} s with chunks ({:.0f} s left at the stop): stop to "
                                            "text",
                                            seconds, tail),
                                "ms", { bench::GoalKind::RatioAtMost, 0.3 }, chunked.text_ms, whole_ms,
                                "whole clip through our back end, pasted the same way");
        }
        whisper_free(bench.bare);
    } catch (const std::exception& error) {
        fmt::print(stderr, "dictation_bench: {}\n", error.what());
        return 1;
    }
    return 0;
}
