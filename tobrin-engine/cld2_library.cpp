/*
 * Loads CLD2 at run time and turns two of its mangled symbols into typed function pointers.
 * Callers normally go through cld2_library, which opens the build's own library name once and
 * keeps the outcome, good or bad, for the process. open_cld2_library does the actual work for
 * whatever name it is given and keeps no state, so each call opens the library anew.
 */
#include "tobrin-engine/cld2_library.h"

#include "tobrin-base/log.h"
#include "tobrin-base/shared_library.h"

#include <dlfcn.h>

#ifndef TOBRIN_CLD2_SONAME
#error "TOBRIN_CLD2_SONAME must name the CLD2 the build links against"
#endif

namespace tobrin::engine {

// The name comes from the build as a macro, so the library opened at run time is the one whose
// headers were compiled against.
std::string cld2_library_name()
{
    return TOBRIN_CLD2_SONAME;
}

std::expected<std::unique_ptr<const Cld2Api>, base::BaseError> open_cld2_library(const std::string& name)
{
    auto handle = base::open_shared_library(name);
    if (!handle)
        return std::unexpected(handle.error());
    auto api = std::make_unique<Cld2Api>();
    // dlsym returns an untyped pointer, and the cast takes its type from the Cld2Api field, so
    // nothing here checks the signature beyond the mangled name itself.
    api->detect = reinterpret_cast<decltype(api->detect)>(::dlsym(*handle, kCld2DetectSymbol));
    api->language_code = reinterpret_cast<decltype(api->language_code)>(::dlsym(*handle, kCld2LanguageCodeSymbol));
    // Holds the readable name of the first function not found, or null when both are there; if
    // both are absent, only the detect function is reported.
    const char* missing = !api->detect          ? "ExtDetectLanguageSummaryCheckUTF8"
                          : !api->language_code ? "LanguageCode"
                                                : nullptr;
    // Closing the handle first is fine for the message below, since missing points to this
    // program's own literals and not into the library.
    if (missing) {
        ::dlclose(*handle);
        return std::unexpected(
            base::BaseError(base::BaseErrorKind::LibraryOpen, fmt::format("{} has no CLD2::{}", name, missing)));
    }
    // The handle is dropped without dlclose on purpose of the pointers: they stay callable only
    // while the library is loaded.
    return std::unique_ptr<const Cld2Api>(std::move(api));
}

std::expected<const Cld2Api*, base::BaseError> cld2_library()
{
    // The static keeps the whole result, including an error, so a failed open is neither retried
    // nor logged again until the process restarts.
    static const auto opened = [] {
        auto result = open_cld2_library(cld2_library_name());
        if (!result)
            TOBRIN_LOG_ERROR("tobrin_engine::language_id", "{}: {}", result.error().kind_text(),
                             result.error().detail());
        return result;
    }();
    if (!opened)
        return std::unexpected(opened.error());
    // The pointer is borrowed from the static above; callers must not delete it.
    return opened->get();
}

} // namespace tobrin::engine
