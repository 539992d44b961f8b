/*
 * Loads FFmpeg's three libraries at run time and hands out a table of their functions.
 * ffmpeg_library() builds the table on its first call through open_ffmpeg_library(), which opens
 * the files, resolves the symbols and gives up at the first library that will not open. The
 * handles are owned by a local guard until the table is complete, so a failure part way closes
 * what was opened.
 */
#include "tobrin-audio/ffmpeg_library.h"

#include "tobrin-base/log.h"
#include "tobrin-base/shared_library.h"

#include <dlfcn.h>

#include <array>

namespace tobrin::audio {
namespace {

// With avcodec and a major version of 60 this gives "libavcodec.so.60".
#define TOBRIN_FFMPEG_SONAME(library, major) "lib" #library ".so." AV_STRINGIFY(major)

// The order is both the load order and the index into the handle and file name arrays.
enum FfmpegLibraryIndex { kAvutil, kAvcodec, kAvformat, kFfmpegLibraryCount };

// Slots start null, so an early return closes just the handles stored so far.
struct FfmpegHandles {
    std::array<void*, kFfmpegLibraryCount> handles {};
    ~FfmpegHandles()
    {
        for (void* handle : handles) {
            if (handle)
                ::dlclose(handle);
        }
    }
    // The libraries stay loaded while anything may hold a pointer into them.
    void keep() { handles.fill(nullptr); }
};

AudioError ffmpeg_unavailable(std::string detail)
{
    return AudioError(AudioErrorKind::Decode, "FFmpeg is not available: " + std::move(detail));
}

} // namespace

FfmpegLibraryNames ffmpeg_library_names()
{
    return {
        TOBRIN_FFMPEG_SONAME(avutil, LIBAVUTIL_VERSION_MAJOR),
        TOBRIN_FFMPEG_SONAME(avcodec, LIBAVCODEC_VERSION_MAJOR),
        TOBRIN_FFMPEG_SONAME(avformat, LIBAVFORMAT_VERSION_MAJOR),
    };
}

std::expected<std::unique_ptr<const FfmpegApi>, AudioError> open_ffmpeg_library(const FfmpegLibraryNames& names)
{
    FfmpegHandles opened;
    const std::array<const std::string*, kFfmpegLibraryCount> files { &names.avutil, &names.avcodec, &names.avformat };
    // In dependency order, so that each library finds the ones it needs already loaded.
    for (int i = 0; i < kFfmpegLibraryCount; ++i) {
        auto handle = base::open_shared_library(*files[i]);
        if (!handle)
            return std::unexpected(ffmpeg_unavailable(handle.error().detail()));
        opened.handles[i] = *handle;
    }

    auto api = std::make_unique<FfmpegApi>();
    std::string missing;
// Keeps the name of the first missing function; later ones do not replace it.
#define TOBRIN_FFMPEG_LOOKUP(library, name) \
    api->name = reinterpret_cast<decltype(api->name)>(::dlsym(opened.handles[k##library##_index], #name)); \
    if (!api->name && missing.empty()) \
        missing = fmt::format("{} has no {}", files[k##library##_index]->c_str(), #name);
    // The macro pastes the lower-case library name, so avutil has to find kavutil_index.
    constexpr int kavutil_index = kAvutil, kavcodec_index = kAvcodec, kavformat_index = kAvformat;
    TOBRIN_FFMPEG_FUNCTIONS(TOBRIN_FFMPEG_LOOKUP)
#undef TOBRIN_FFMPEG_LOOKUP
    if (!missing.empty())
        return std::unexpected(ffmpeg_unavailable(std::move(missing)));
    // Must come after the check above, or a failed lookup would leave the libraries loaded.
    opened.keep();
    return std::unique_ptr<const FfmpegApi>(std::move(api));
}

std::expected<const FfmpegApi*, AudioError> ffmpeg_library()
{
    // A failed result is kept too: later calls return the same error without a new attempt.
    static const auto opened = [] {
        auto result = open_ffmpeg_library(ffmpeg_library_names());
        if (!result)
            TOBRIN_LOG_ERROR("tobrin_audio::ffmpeg", "{}", result.error().message());
        return result;
    }();
    if (!opened)
        return std::unexpected(opened.error());
    return opened->get();
}

#undef TOBRIN_FFMPEG_SONAME

} // namespace tobrin::audio
