/*
 * Turns the id of an installed model into a loaded offline engine, and holds helpers for thread
 * counts, timing and finding model files. `load` looks the model up in the store, refuses
 * streaming ones, then goes by back end: whisper models get a device and are opened here, sherpa
 * models are passed on together with the library's API table. Failures travel back as EngineError
 * values, and the helpers that return a file path as text check it for UTF-8 first.
 */
#include "tobrin-engine/engine.h"

#include "tobrin-base/utf8.h"
#include "tobrin-engine/sherpa_engine.h"
#include "tobrin-engine/sherpa_library.h"
#include "tobrin-engine/store.h"
#include "tobrin-engine/whisper_engine.h"

#include <fmt/format.h>

#include <algorithm>
#include <sched.h>
#include <system_error>
#include <thread>

namespace tobrin::engine {

unsigned engine_thread_count(unsigned logical_processors)
{
    // Zero means the count is unknown. Without this case the clamp below would turn it into 1
    // thread.
    if (logical_processors == 0)
        return 2;
    // Integer division comes first: 1 processor gives 0 and is raised to 1, 6 give 3, 32 give 16
    // and are cut to 8.
    return std::clamp(logical_processors / 2, 1u, 8u);
}

unsigned engine_thread_count()
{
    // The processors this thread may run on, not the machine's: under a CPU limit
    // (taskset, a container's cpuset) more threads than that only take turns.
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    // Pid 0 means the calling thread. The call can fail, for instance when the kernel's mask is
    // larger than cpu_set_t; the machine-wide count then stands in, and may itself be 0.
    if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0)
        return engine_thread_count(static_cast<unsigned>(CPU_COUNT(&allowed)));
    return engine_thread_count(std::thread::hardware_concurrency());
}

std::uint64_t elapsed_ms_since(std::chrono::steady_clock::time_point start)
{
    // The steady clock never goes backwards, so a `start` taken earlier cannot give a negative
    // span, which the unsigned cast would turn into a huge number.
    auto elapsed = std::chrono::steady_clock::now() - start;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

std::expected<std::string, EngineError> path_to_utf8(const std::filesystem::path& path)
{
    if (!base::is_valid_utf8(path.native()))
        return std::unexpected(EngineError::invalid_model(path, "non UTF-8 path"));
    return path.native();
}

EngineError sherpa_load_error(const std::filesystem::path& folder)
{
    return EngineError::invalid_model(folder, "sherpa-onnx could not load the model");
}

std::expected<std::string, EngineError> require_model_file(const std::filesystem::path& folder, std::string_view name)
{
    auto file = folder / name;
    // With an error code the check does not throw on a file system error: a folder that cannot be
    // searched gives false and is reported as a missing file.
    std::error_code error;
    if (!std::filesystem::is_regular_file(file, error))
        return std::unexpected(EngineError::invalid_model(folder, fmt::format("missing {}", name)));
    return path_to_utf8(file);
}

std::expected<std::string, EngineError> require_onnx_file(const std::filesystem::path& folder, std::string_view stem)
{
    // Any failure here is dropped, so the error a caller sees is about the plain file: with stem
    // 'encoder' and neither file present it says 'missing encoder.onnx'.
    if (auto quantized = require_model_file(folder, fmt::format("{}.int8.onnx", stem)))
        return quantized;
    return require_model_file(folder, fmt::format("{}.onnx", stem));
}

std::expected<std::string, EngineError> find_onnx_by_prefix(const std::filesystem::path& folder, std::string_view stem)
{
    std::error_code error;
    std::filesystem::directory_iterator listing(folder, error);
    if (error)
        return std::unexpected(EngineError::io(error));
    std::vector<std::filesystem::path> matches;
    for (auto it = listing; it != std::filesystem::directory_iterator(); it.increment(error)) {
        if (error)
            return std::unexpected(EngineError::io(error));
        std::string name = it->path().filename().native();
        // Both 'encoder-99.onnx' and 'encoder-99.int8.onnx' match the stem 'encoder', so a folder
        // holding the two counts as several. Names that are not UTF-8 are passed over.
        if (base::is_valid_utf8(name) && name.starts_with(stem) && name.ends_with(".onnx"))
            matches.push_back(it->path());
    }
    // Directory order is unspecified, so picking one of several matches would be arbitrary.
    if (matches.size() == 1)
        return path_to_utf8(matches.front());
    auto reason = fmt::format("{} {}*.onnx", matches.empty() ? "missing" : "several", stem);
    return std::unexpected(EngineError::invalid_model(folder, std::move(reason)));
}

std::expected<std::optional<GpuDevice>, EngineError> choose_whisper_device(const Accelerator& accelerator,
                                                                           const std::vector<GpuDevice>& gpus)
{
    // An empty optional is a success and means no GPU; only an explicitly requested index can
    // fail.
    switch (accelerator.kind) {
    case Accelerator::Kind::Cpu: return std::nullopt;
    case Accelerator::Kind::Auto:
        for (const auto& gpu : gpus)
            if (!gpu.integrated)
                return gpu;
        return std::nullopt;
    case Accelerator::Kind::Gpu:
        // Compares the device's own index, not its position in the list.
        for (const auto& gpu : gpus)
            if (gpu.index == accelerator.index)
                return gpu;
        return std::unexpected(EngineError::no_gpu(accelerator.index));
    }
    return std::nullopt;
}

namespace {

std::expected<std::unique_ptr<Engine>, EngineError>
load_whisper(const ModelInfo& info, const std::filesystem::path& folder, const Accelerator& accelerator)
{
    // Settled before any file is touched, so a missing GPU is reported ahead of a missing model
    // file.
    auto device = choose_whisper_device(accelerator, list_gpu_devices());
    if (!device)
        return std::unexpected(device.error());
    route_whisper_logs();
    if (info.files.empty())
        return std::unexpected(EngineError::invalid_model(folder, "no model file"));
    auto file = folder / info.files.front().rel_path;
    if (!base::is_valid_utf8(file.native()))
        return std::unexpected(EngineError::invalid_model(file, "non UTF-8 path"));
    // `*device` is still an optional; empty tells the engine to run without a GPU.
    auto engine = WhisperEngine::open(file, *device);
    if (!engine)
        return std::unexpected(engine.error());
    // Asks the opened engine, not the chosen device. A failed warm-up fails the whole load, and
    // the engine is destroyed on return.
    if ((*engine)->uses_gpu()) {
        if (auto warmed = (*engine)->warm_up(); !warmed)
            return std::unexpected(warmed.error());
    }
    return std::unique_ptr<Engine>(std::move(*engine));
}

} // namespace

std::expected<std::unique_ptr<Engine>, EngineError> load(const ModelStore& store, std::string_view id,
                                                         const Accelerator& accelerator,
                                                         TextLanguageDetector detect_text_language)
{
    auto info = store.find_ready_model(id);
    if (!info)
        return std::unexpected(info.error());
    if (info->streaming)
        return std::unexpected(EngineError::streaming_model(info->id));
    auto folder = store.model_folder(info->id);
    switch (info->backend) {
    case ModelBackend::Whisper: return load_whisper(*info, folder, accelerator);
    case ModelBackend::Sherpa: {
        // A null table gets the same error as a model the library refuses, so callers handle one
        // case.
        const SherpaApi* api = sherpa_library();
        if (api == nullptr)
            return std::unexpected(sherpa_load_error(folder));
        return load_sherpa_offline_engine(*api, *info, folder, std::move(detect_text_language));
    }
    }
    return std::unexpected(EngineError::invalid_model(folder, "no model file"));
}

} // namespace tobrin::engine
