/*
 * Runs a speech detection model in onnxruntime and answers each short audio frame with a speech
 * probability. Loading opens the runtime, makes the process-wide environment, builds a session and
 * tries it on a silent frame before the model is handed out. Detectors share that session and keep
 * their own buffers and recurrent state. Runtime calls go through a function table that must be
 * open first, and status_text turns their statuses into text, where empty means success. Failures
 * are an AudioError while loading; in a detector they are a NaN and a single log warning.
 */
#include "tobrin-audio/silero_vad.h"

#include "tobrin-base/log.h"
#include "tobrin-base/shared_library.h"

#include <dlfcn.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <system_error>

// Our own declarations of the part of onnxruntime's C API we call. The API is a table
// of function pointers that only ever grows at its end, so a slot's position is
// stable across releases; slots we do not call are left as untyped pointers.
extern "C" {
// Left incomplete on purpose: the objects belong to the runtime and are handled here through
// pointers alone.
struct OrtEnv;
struct OrtStatus;
struct OrtSession;
struct OrtSessionOptions;
struct OrtMemoryInfo;
struct OrtValue;
struct OrtRunOptions;

using OrtStatusPtr = OrtStatus*;

// The runtime fills this table, and a call lands on whatever sits at the field's position, so
// order and count matter and names do not. To use another slot, split the filler that covers it
// and keep the sum: slots_26_48 starts at 26 and holds 23 pointers, so the next field is slot 49.
struct OrtApi {
    void* create_status;                                                                                    // 0
    void* get_error_code;                                                                                   // 1
    const char* (*GetErrorMessage)(const OrtStatus*);                                                       // 2
    OrtStatusPtr (*CreateEnv)(int level, const char* log_id, OrtEnv** out);                                 // 3
    void* slots_4_6[3];                                                                                     // 4-6
    OrtStatusPtr (*CreateSession)(const OrtEnv*, const char* path, const OrtSessionOptions*, OrtSession**); // 7
    void* slot_8;                                                                                           // 8
    OrtStatusPtr (*Run)(OrtSession*, const OrtRunOptions*, const char* const* input_names,
                        const OrtValue* const* inputs, std::size_t input_count, const char* const* output_names,
                        std::size_t output_count, OrtValue** outputs);               // 9
    OrtStatusPtr (*CreateSessionOptions)(OrtSessionOptions**);                       // 10
    void* slots_11_22[12];                                                           // 11-22
    OrtStatusPtr (*SetSessionGraphOptimizationLevel)(OrtSessionOptions*, int level); // 23
    OrtStatusPtr (*SetIntraOpNumThreads)(OrtSessionOptions*, int);                   // 24
    OrtStatusPtr (*SetInterOpNumThreads)(OrtSessionOptions*, int);                   // 25
    void* slots_26_48[23];                                                           // 26-48
    OrtStatusPtr (*CreateTensorWithDataAsOrtValue)(const OrtMemoryInfo*, void* data, std::size_t bytes,
                                                   const std::int64_t* shape, std::size_t rank, int type,
                                                   OrtValue** out);                            // 49
    void* slots_50_68[19];                                                                     // 50-68
    OrtStatusPtr (*CreateCpuMemoryInfo)(int allocator_type, int memory_type, OrtMemoryInfo**); // 69
    void* slots_70_91[22];                                                                     // 70-91
    void (*ReleaseEnv)(OrtEnv*);                                                               // 92
    void (*ReleaseStatus)(OrtStatus*);                                                         // 93
    void (*ReleaseMemoryInfo)(OrtMemoryInfo*);                                                 // 94
    void (*ReleaseSession)(OrtSession*);                                                       // 95
    void (*ReleaseValue)(OrtValue*);                                                           // 96
    void* slots_97_99[3];                                                                      // 97-99
    void (*ReleaseSessionOptions)(OrtSessionOptions*);                                         // 100
};

// The one exported function returns this. GetApi gives null when the runtime does not know the
// requested version.
struct OrtApiBase {
    const OrtApi* (*GetApi)(std::uint32_t version);
    const char* (*GetVersionString)();
};

using OrtGetApiBaseFunction = const OrtApiBase* (*)();
}

// A filler of the wrong length would shift the fields after it, and calls would reach the wrong
// function with the wrong arguments. These checks stop the build instead.
static_assert(offsetof(OrtApi, CreateEnv) == 3 * sizeof(void*));
static_assert(offsetof(OrtApi, Run) == 9 * sizeof(void*));
static_assert(offsetof(OrtApi, SetSessionGraphOptimizationLevel) == 23 * sizeof(void*));
static_assert(offsetof(OrtApi, CreateTensorWithDataAsOrtValue) == 49 * sizeof(void*));
static_assert(offsetof(OrtApi, CreateCpuMemoryInfo) == 69 * sizeof(void*));
static_assert(offsetof(OrtApi, ReleaseEnv) == 92 * sizeof(void*));
static_assert(offsetof(OrtApi, ReleaseSessionOptions) == 100 * sizeof(void*));

namespace tobrin::audio {
namespace {

constexpr const char* kSileroVadLog = "tobrin_audio::vad";
// The oldest API level that has every slot above; any later runtime serves it.
constexpr std::uint32_t kOrtApiVersion = 16;
// These repeat the values of onnxruntime's own C enums, since its header is not included; they
// must stay equal to them.
constexpr int kOrtLoggingWarning = 2;
constexpr int kOrtDeviceAllocator = 0;
constexpr int kOrtMemTypeDefault = 0;
constexpr int kTensorFloat = 1;
constexpr int kTensorInt64 = 7;
constexpr int kOrtEnableAll = 99;

constexpr std::size_t kWindow = 2 * kVadFrameSamples; // what Silero judges at 16 kHz
constexpr std::size_t kContext = 64;                  // samples of the previous window it also sees
// 256 floats. It must agree with the shape { 2, 1, 128 } that bind() gives the two state tensors.
constexpr std::size_t kStateSize = 2 * 1 * 128;

// Opens the library, finds its one entry point and asks it for the function table. The handle is
// dropped on success, which leaves the library loaded, and closed when no table comes back.
std::expected<const OrtApi*, AudioError> open_ort_api(const std::string& library)
{
    auto refuse = [](std::string detail) {
        return std::unexpected(AudioError(AudioErrorKind::VadModel, "onnxruntime: " + std::move(detail)));
    };
    // Never closed once it served: sessions and the environment live in it until exit.
    auto opened = base::open_shared_library(library);
    if (!opened)
        return refuse(opened.error().detail());
    void* handle = *opened;
    auto get_api_base = reinterpret_cast<OrtGetApiBaseFunction>(::dlsym(handle, "OrtGetApiBase"));
    const OrtApiBase* base = get_api_base ? get_api_base() : nullptr;
    // Null at either earlier step carries through to here, so one check below covers a missing
    // symbol, a missing base and a version that is too old.
    const OrtApi* api = base ? base->GetApi(kOrtApiVersion) : nullptr;
    if (!api) {
        ::dlclose(handle);
        return refuse(get_api_base ? library + " does not offer the API level we need"
                                   : library + " has no OrtGetApiBase");
    }
    return api;
}

// onnxruntime is opened by the first model load, not at start: it is a large library
// whose relocations alone cost the start time and resident pages, and a program that
// never records never needs it.
const std::expected<const OrtApi*, AudioError>& opened_ort_api()
{
    // Keeps a failure as well as a success: once the first open failed, later model loads get the
    // same error until the process restarts.
    static const auto opened = open_ort_api(kOnnxruntimeLibrary);
    return opened;
}

// Only called once a model loaded, so onnxruntime is open.
const OrtApi* ort_api()
{
    // Dereferences without a check. load_silero_model tests opened_ort_api() itself before it
    // calls anything that ends up here.
    return *opened_ort_api();
}

// Takes the status and turns it into a text; empty when the call succeeded.
std::string status_text(OrtStatus* status)
{
    if (!status)
        return {};
    // The message belongs to the status, so it is copied into a string before the status is
    // released.
    std::string text = ort_api()->GetErrorMessage(status);
    ort_api()->ReleaseStatus(status);
    // An empty message is replaced, because callers read an empty text as success.
    return text.empty() ? std::string("onnxruntime error") : text;
}

// One environment for the process: onnxruntime allows no more than that.
OrtEnv* ort_env(std::string& error)
{
    // Two models loading at once would otherwise both see a null environment and both create one.
    // If creation fails the pointer stays null, so the next load tries again. `error` is left
    // untouched when the environment already exists.
    static std::mutex mutex;
    static OrtEnv* env = nullptr;
    std::lock_guard lock(mutex);
    if (!env)
        error = status_text(ort_api()->CreateEnv(kOrtLoggingWarning, "tobrin", &env));
    return env;
}

} // namespace

// Owns the session and the memory description that detectors build their tensors with. Either may
// still be null when loading stopped half way, hence the checks in the destructor.
class SileroModel {
public:
    ~SileroModel()
    {
        if (m_session)
            ort_api()->ReleaseSession(m_session);
        if (m_memory)
            ort_api()->ReleaseMemoryInfo(m_memory);
    }

    OrtSession* m_session { nullptr };
    OrtMemoryInfo* m_memory { nullptr };
};

namespace {

// Judges one audio stream, whose frames must arrive in order and without gaps. A call works in the
// member buffers, so one detector must not be used from two threads at once; several detectors may
// share a model.
class SileroDetector final : public VoiceActivityDetector {
public:
    explicit SileroDetector(std::shared_ptr<const SileroModel> model)
        : m_model(std::move(model))
    {
        // The arrays in Phase and m_previous have no initialisers, so they are cleared here. The
        // zeros stand for silence before the first frame.
        for (auto& phase : m_phases) {
            phase.state.fill(0.0f);
            phase.context.fill(0.0f);
        }
        m_previous.fill(0.0f);
    }

    ~SileroDetector() override
    {
        // Releases the tensors while the buffers they point into and the model still exist, as
        // members are destroyed after this body.
        for (auto* value : m_values) {
            if (value)
                ort_api()->ReleaseValue(value);
        }
    }

    float speech_probability(std::span<const float, kVadFrameSamples> frame) override
    {
        // Frames 0, 2, 4 use the first phase and 1, 3, 5 the second. Frame 4 is judged with frame
        // 3; the same phase last saw frames 1 and 2, so its windows follow each other without
        // overlap.
        auto& phase = m_phases[m_frame_index % 2];
        ++m_frame_index;

        // input = the phase's 64 context samples, then the window ending with this frame.
        std::memcpy(m_input.data(), phase.context.data(), kContext * sizeof(float));
        // With 256-sample frames the input is laid out as context at 0 to 63, the previous frame
        // at 64 to 319 and this frame at 320 to 575.
        std::memcpy(m_input.data() + kContext, m_previous.data(), kVadFrameSamples * sizeof(float));
        std::memcpy(m_input.data() + kContext + kVadFrameSamples, frame.data(), kVadFrameSamples * sizeof(float));
        // The input tensor is tied to the address of m_state_in, so the state of the phase whose
        // turn it is gets copied there.
        m_state_in = phase.state;
        // The offset comes to 512, the last 64 of the 576 input samples. This has to follow the
        // copies into m_input, since it overwrites the context they read.
        std::memcpy(phase.context.data(), m_input.data() + kContext + kWindow - kContext, kContext * sizeof(float));
        // Also after the input is built: from here on m_previous holds this frame, ready for the
        // next call.
        std::memcpy(m_previous.data(), frame.data(), kVadFrameSamples * sizeof(float));

        if (!bind())
            return std::nanf("");
        // Names and tensors are matched by position, so these lists must keep the order in which
        // bind() fills m_values: three inputs, then two outputs.
        static constexpr const char* input_names[] = { "input", "state", "sr" };
        static constexpr const char* output_names[] = { "output", "stateN" };
        const OrtValue* inputs[] = { m_values[0], m_values[1], m_values[2] };
        OrtValue* outputs[] = { m_values[3], m_values[4] };
        auto error = status_text(
            ort_api()->Run(m_model->m_session, nullptr, input_names, inputs, 3, output_names, 2, outputs));
        if (!error.empty()) {
            report_once(error);
            return std::nanf("");
        }
        // Reached only when Run succeeded, so a failed run does not replace the phase's recurrent
        // state.
        phase.state = m_state_out;
        return m_probability[0];
    }

private:
    // The tensors wrap our own buffers, made once per detector: a frame costs one
    // Run and no allocation.
    bool bind()
    {
        if (m_bound)
            return true;
        // One row of 576 samples: 64 of context and 512 of window.
        const std::int64_t input_shape[] = { 1, static_cast<std::int64_t>(m_input.size()) };
        const std::int64_t state_shape[] = { 2, 1, 128 };
        const std::int64_t output_shape[] = { 1, 1 };
        auto* api = ort_api();
        auto* memory = m_model->m_memory;
        std::string error;
        // The tensor points at the member array and copies nothing, so what speech_probability
        // writes there is what the next Run reads. For the same reason the detector must not move
        // in memory once bound. The size is in bytes: 576 floats are 2304.
        error = status_text(api->CreateTensorWithDataAsOrtValue(memory, m_input.data(), sizeof m_input, input_shape, 2,
                                                                kTensorFloat, &m_values[0]));
        if (error.empty())
            error = status_text(api->CreateTensorWithDataAsOrtValue(memory, m_state_in.data(), sizeof m_state_in,
                                                                    state_shape, 3, kTensorFloat, &m_values[1]));
        // A null shape with rank 0 makes a scalar, which is how the sample rate is passed.
        if (error.empty())
            error = status_text(api->CreateTensorWithDataAsOrtValue(memory, &m_rate, sizeof m_rate, nullptr, 0,
                                                                    kTensorInt64, &m_values[2]));
        if (error.empty())
            error = status_text(api->CreateTensorWithDataAsOrtValue(memory, m_probability.data(), sizeof m_probability,
                                                                    output_shape, 2, kTensorFloat, &m_values[3]));
        if (error.empty())
            error = status_text(api->CreateTensorWithDataAsOrtValue(memory, m_state_out.data(), sizeof m_state_out,
                                                                    state_shape, 3, kTensorFloat, &m_values[4]));
        if (!error.empty()) {
            report_once(error);
            return false;
        }
        // Set only after the five tensors exist, so Run is not given a null one.
        m_bound = true;
        return true;
    }

    // Audio brings many frames a second, and a lasting failure would otherwise log a line for each
    // of them. The flag belongs to the detector, so a new detector can report again.
    void report_once(const std::string& error)
    {
        if (m_reported)
            return;
        m_reported = true;
        TOBRIN_LOG_WARN(kSileroVadLog, "voice activity detector failed: {}", error);
    }

    // What one of the two interleaved runs of windows carries from one window to its next.
    struct Phase {
        std::array<float, kStateSize> state;
        std::array<float, kContext> context;
    };

    // Keeps the session alive for as long as a detector uses it, even after the loader's caller
    // has dropped the model.
    std::shared_ptr<const SileroModel> m_model;
    std::array<Phase, 2> m_phases;
    // Shared by both phases: the frame before the current one is the first half of the window
    // whichever phase has its turn.
    std::array<float, kVadFrameSamples> m_previous;
    std::size_t m_frame_index { 0 };
    std::array<float, kContext + kWindow> m_input {};
    std::array<float, kStateSize> m_state_in {};
    std::array<float, kStateSize> m_state_out {};
    std::array<float, 1> m_probability {};
    std::int64_t m_rate { 16000 };
    std::array<OrtValue*, 5> m_values {};
    bool m_bound { false };
    bool m_reported { false };
};

} // namespace

// Goes from cheap checks to costly ones: the file, the runtime, the environment, the session and
// last a trial run. Each failure returns an error and frees what was made for this model, while
// the runtime and the environment stay for the next attempt.
std::expected<std::shared_ptr<const SileroModel>, AudioError> load_silero_model(const std::filesystem::path& file)
{
    auto refuse = [](std::string detail) {
        return std::unexpected(AudioError(AudioErrorKind::VadModel, std::move(detail)));
    };
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec))
        return refuse(fmt::format("{}: no such model file", file.string()));
    const auto& opened = opened_ort_api();
    if (!opened)
        return std::unexpected(opened.error());
    const OrtApi* api = *opened;
    std::string error;
    OrtEnv* env = ort_env(error);
    if (!env)
        return refuse(error);

    OrtSessionOptions* options = nullptr;
    if (error = status_text(api->CreateSessionOptions(&options)); !error.empty())
        return refuse(error);
    // The model is tiny: spreading one window over threads costs more than it saves,
    // and several detectors may run at once on different threads anyway.
    error = status_text(api->SetIntraOpNumThreads(options, 1));
    if (error.empty())
        error = status_text(api->SetInterOpNumThreads(options, 1));
    if (error.empty())
        error = status_text(api->SetSessionGraphOptimizationLevel(options, kOrtEnableAll));
    // Created before the session so that the session has an owner at once: if a later step fails,
    // the destructor releases it.
    auto model = std::make_shared<SileroModel>();
    if (error.empty())
        error = status_text(api->CreateSession(env, file.c_str(), options, &model->m_session));
    // Released before the error is looked at, so success and failure both pass through here. The
    // options are not needed once CreateSession has returned.
    api->ReleaseSessionOptions(options);
    if (error.empty())
        error = status_text(api->CreateCpuMemoryInfo(kOrtDeviceAllocator, kOrtMemTypeDefault, &model->m_memory));
    if (!error.empty())
        return refuse(error);

    // A different model under the same name would answer every frame with an error:
    // find that out now, not in the middle of a dictation.
    SileroDetector probe(model);
    // One silent frame is enough, because a model with other input names or shapes makes Run fail,
    // which shows up as NaN. The probe's state is thrown away and does not reach later detectors.
    std::array<float, kVadFrameSamples> silence {};
    if (std::isnan(probe.speech_probability(silence)))
        return refuse(fmt::format("{}: not a Silero VAD v5 model", file.string()));
    return std::shared_ptr<const SileroModel>(std::move(model));
}

// Drops the table and reports just whether it could be had. On success the library stays loaded;
// the result cached by opened_ort_api() is not touched.
std::expected<void, AudioError> open_onnxruntime(const std::string& library)
{
    auto opened = open_ort_api(library);
    if (!opened)
        return std::unexpected(opened.error());
    return {};
}

std::unique_ptr<VoiceActivityDetector> new_silero_detector(std::shared_ptr<const SileroModel> model)
{
    return std::make_unique<SileroDetector>(std::move(model));
}

VadFactory silero_vad_factory(std::shared_ptr<const SileroModel> model)
{
    // Every call makes a fresh detector with cleared state; the captured pointer is copied, so the
    // factory itself keeps the model loaded.
    return [model = std::move(model)] { return new_silero_detector(model); };
}

} // namespace tobrin::audio
