/*
 * Opens the sherpa-onnx shared library at run time and turns it into a table of function pointers.
 * One macro list pairs slots with symbol names, and a second macro applied to it writes a lookup
 * and a check for each pair. The release is checked before the table is filled, and a failure on
 * the way is logged and gives null. The first outcome of sherpa_library, good or bad, is kept for
 * the whole process.
 */
#include "tobrin-engine/sherpa_library.h"

#include "tobrin-base/log.h"
#include "tobrin-base/shared_library.h"

#include <dlfcn.h>

#include <cstring>

namespace tobrin::engine {
namespace {

constexpr std::string_view kSherpaLogTarget = "tobrin_engine::sherpa";

// Every slot of the table with the symbol that fills it. The slots' types come from
// our declarations in sherpa_api.h; the symbols are only looked up at run time.
#define TOBRIN_SHERPA_FUNCTIONS(X) \
    X(create_offline_recognizer, SherpaOnnxCreateOfflineRecognizer) \
    X(destroy_offline_recognizer, SherpaOnnxDestroyOfflineRecognizer) \
    X(create_offline_stream, SherpaOnnxCreateOfflineStream) \
    X(destroy_offline_stream, SherpaOnnxDestroyOfflineStream) \
    X(set_offline_option, SherpaOnnxOfflineStreamSetOption) \
    X(accept_offline_waveform, SherpaOnnxAcceptWaveformOffline) \
    X(decode_offline, SherpaOnnxDecodeOfflineStream) \
    X(offline_result_json, SherpaOnnxGetOfflineStreamResultAsJson) \
    X(free_offline_result_json, SherpaOnnxDestroyOfflineStreamResultJson) \
    X(create_online_recognizer, SherpaOnnxCreateOnlineRecognizer) \
    X(destroy_online_recognizer, SherpaOnnxDestroyOnlineRecognizer) \
    X(create_online_stream, SherpaOnnxCreateOnlineStream) \
    X(destroy_online_stream, SherpaOnnxDestroyOnlineStream) \
    X(accept_online_waveform, SherpaOnnxOnlineStreamAcceptWaveform) \
    X(online_input_finished, SherpaOnnxOnlineStreamInputFinished) \
    X(is_online_ready, SherpaOnnxIsOnlineStreamReady) \
    X(decode_online, SherpaOnnxDecodeOnlineStream) \
    X(is_online_endpoint, SherpaOnnxOnlineStreamIsEndpoint) \
    X(reset_online, SherpaOnnxOnlineStreamReset) \
    X(online_result_json, SherpaOnnxGetOnlineStreamResultAsJson) \
    X(free_online_result_json, SherpaOnnxDestroyOnlineStreamResultJson) \
    X(set_online_option, SherpaOnnxOnlineStreamSetOption)

struct SherpaHandle {
    void* handle { nullptr };
    ~SherpaHandle()
    {
        if (handle)
            ::dlclose(handle);
    }
};

} // namespace

// The match is exact, so another patch release is refused too. Null, which stands for a version
// that could not be read, is refused as well.
bool is_supported_sherpa_version(const char* version)
{
    return version != nullptr && std::string_view(version) == kSherpaVersion;
}

std::unique_ptr<const SherpaApi> open_sherpa_library(const std::string& library)
{
    auto handle = base::open_shared_library(library);
    if (!handle) {
        TOBRIN_LOG_ERROR(kSherpaLogTarget, "sherpa-onnx cannot be opened: {}", handle.error().detail());
        return nullptr;
    }
    // From here an early return closes the library through this destructor. It runs after the log
    // call, so the library's version text can still be printed there.
    SherpaHandle opened { *handle };
    // decltype does not evaluate its operand: naming the function borrows its type and creates no
    // link-time need for the library.
    auto version_of = reinterpret_cast<decltype(&SherpaOnnxGetVersionStr)>(
        ::dlsym(opened.handle, "SherpaOnnxGetVersionStr"));
    const char* version = version_of ? version_of() : nullptr;
    if (!is_supported_sherpa_version(version)) {
        TOBRIN_LOG_ERROR(kSherpaLogTarget, "sherpa-onnx {} is in {}, but only {} is supported",
                         version ? version : "(unknown)", library, kSherpaVersion);
        return nullptr;
    }
    auto api = std::make_unique<SherpaApi>();
// The return leaves open_sherpa_library itself: the first missing symbol frees the half-filled
// table and closes the library, so a table that is handed out has no null slot.
#define TOBRIN_SHERPA_LOOKUP(slot, symbol) \
    api->slot = reinterpret_cast<decltype(api->slot)>(::dlsym(opened.handle, #symbol)); \
    if (!api->slot) { \
        TOBRIN_LOG_ERROR(kSherpaLogTarget, "sherpa-onnx in {} has no {}", library, #symbol); \
        return nullptr; \
    }
    TOBRIN_SHERPA_FUNCTIONS(TOBRIN_SHERPA_LOOKUP)
#undef TOBRIN_SHERPA_LOOKUP
    opened.handle = nullptr; // the table points into it from now on
    return api;
}

const SherpaApi* sherpa_library()
{
    // A null result is kept too: after a failed first call, later calls do not try again.
    static const std::unique_ptr<const SherpaApi> opened = open_sherpa_library(kSherpaLibrary);
    return opened.get();
}

#undef TOBRIN_SHERPA_FUNCTIONS

} // namespace tobrin::engine
