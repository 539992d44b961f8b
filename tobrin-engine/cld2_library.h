#pragma once

// CLD2, opened by the first text language identification. Only dictations with several
// spoken languages ask for one: linking CLD2 would load and relocate its tables at every
// start. CLD2 has only a C++ interface, so its two functions are looked up by their
// mangled names: a name carries the function's parameter types, so a CLD2 whose
// functions changed shape is refused rather than called with the wrong arguments.
//
// Only language_id.cpp and its tests include this.

#include "tobrin-base/base_error.h"

// CLD2's public header uses FILE without including its header.
#include <cstdio>

#include <cld2/public/compact_lang_det.h>
#include <cld2/public/encodings.h>

#include <expected>
#include <memory>
#include <string>

namespace CLD2 {
// Declared in CLD2's internal lang_script.h, which the public header does not export.
const char* LanguageCode(Language);
} // namespace CLD2

namespace tobrin::engine {

struct Cld2Api {
    decltype(&CLD2::ExtDetectLanguageSummaryCheckUTF8) detect { nullptr };
    decltype(&CLD2::LanguageCode) language_code { nullptr };
};

// The symbols of Cld2Api's functions, in its order, for the Itanium C++ ABI.
inline constexpr const char* kCld2DetectSymbol = "_ZN4CLD233ExtDetectLanguageSummaryCheckUTF8EPKcibPKNS_8CLDHintsEiPNS_"
                                                 "8LanguageEPiPdPSt6vectorINS_11ResultChunkESaISA_EES7_PbS7_";
inline constexpr const char* kCld2LanguageCodeSymbol = "_ZN4CLD212LanguageCodeENS_8LanguageE";

// The file name of the CLD2 the build linked against (its SONAME).
std::string cld2_library_name();

// Opens the library and looks up both functions. A library that cannot be opened, or
// lacks a function, is LibraryOpen naming it; the handle is closed again. On success
// the library stays open for the rest of the process.
std::expected<std::unique_ptr<const Cld2Api>, base::BaseError> open_cld2_library(const std::string& name);

// The library of cld2_library_name(), opened by the first call (concurrent first calls
// wait for it). A failure is logged once and returned to every caller.
std::expected<const Cld2Api*, base::BaseError> cld2_library();

} // namespace tobrin::engine
