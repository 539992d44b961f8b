#pragma once

// What the benchmarks of the dictation and the speech back end share: the generated
// base-sized model installed as a custom Whisper model, a shell that shows nothing,
// and a long recording made of the speech sample.

#include "app/core/shell_hooks.h"
#include "tobrin-engine/catalog.h"
#include "tobrin-engine/store.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tobrin::bench {

struct NullShell final : app::ShellHooks {
    void show_overlay() override { }
    void schedule_overlay_hide(std::chrono::milliseconds) override { }
    bool run_after(std::chrono::milliseconds, std::function<void()>) override { return false; }
    void refresh_tray() override { }
    void show_main_window() override { }
    void dictation_thread_died() override { }
};

// A models folder holding `model_file` as the installed custom Whisper model `id`
// (a link to the generated file, with its model.json and ready marker).
inline void install_bench_model(const std::filesystem::path& models, std::string_view id,
                                const std::filesystem::path& model_file)
{
    auto folder = models / id;
    std::filesystem::create_directories(folder);
    std::filesystem::create_symlink(model_file, folder / "model.bin");
    auto size = std::filesystem::file_size(model_file);
    engine::ModelInfo info;
    info.id = std::string(id);
    info.name = "bench base";
    info.family = engine::ModelFamily::Whisper;
    info.backend = engine::ModelBackend::Whisper;
    info.languages = { "multi" };
    info.size_mb = static_cast<std::uint32_t>(size / 1'000'000);
    info.files = { { "", std::string(64, '0'), size, "model.bin", false } };
    info.license = "MIT";
    info.source = "generated";
    std::ofstream(folder / "model.json") << engine::write_model_info_json(info);
    if (!engine::write_ready_marker(folder, { { "model.bin", size } }))
        throw std::runtime_error("cannot mark the benchmark model ready");
}

// `seconds` of 16 kHz audio: the speech sample again and again, a second of silence
// after each time, as a dictation with pauses between sentences.
inline std::vector<float> repeated_speech(const std::vector<float>& speech, double seconds)
{
    std::vector<float> samples;
    auto wanted = static_cast<std::size_t>(seconds * 16000);
    while (samples.size() < wanted) {
        samples.insert(samples.end(), speech.begin(), speech.end());
        samples.insert(samples.end(), 16000, 0.0f);
    }
    samples.resize(wanted);
    return samples;
}

} // namespace tobrin::bench
