#pragma once

// OpenCC, opened by the first Chinese script conversion. Only dictations in Chinese with
// a script chosen convert anything: linking OpenCC (and its dictionary and JSON
// libraries) would load it into every start. Its C interface is called, whose functions
// catch the library's exceptions and whose symbols carry no C++ name mangling.
//
// Only chinese_script.cpp and its tests include this.

#include "tobrin-base/base_error.h"

#include <opencc.h>

#include <expected>
#include <memory>
#include <string>

namespace tobrin::engine {

// Every OpenCC function we call.
#define TOBRIN_OPENCC_FUNCTIONS(X) \
    X(opencc_open) \
    X(opencc_convert_utf8) \
    X(opencc_convert_utf8_free) \
    X(opencc_error)

// The functions' types come from the header we compile against; the symbols themselves
// are only looked up at run time.
struct OpenccApi {
#define TOBRIN_OPENCC_SLOT(name) decltype(&::name) name { nullptr };
    TOBRIN_OPENCC_FUNCTIONS(TOBRIN_OPENCC_SLOT)
#undef TOBRIN_OPENCC_SLOT
};

// The file name of the OpenCC the build linked against (its SONAME).
std::string opencc_library_name();

// Opens the library and looks up every function. A library that cannot be opened, or
// lacks a function, is LibraryOpen naming it; the handle is closed again. On success
// the library stays open for the rest of the process.
std::expected<std::unique_ptr<const OpenccApi>, base::BaseError> open_opencc_library(const std::string& name);

// The library of opencc_library_name(), opened by the first call (concurrent first calls
// wait for it). A failure is logged once and returned to every caller.
std::expected<const OpenccApi*, base::BaseError> opencc_library();

} // namespace tobrin::engine
