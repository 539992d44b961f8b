#pragma once

// Libraries opened when first needed, instead of linked: the program starts without
// them, and a run that never needs them never pays for loading them.

#include "tobrin-base/base_error.h"

#include <expected>
#include <string>

namespace tobrin::base {

// Opens `name` (RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE) and returns dlopen's handle, or LibraryOpen with
// the loader's reason, which names the library. A name without a slash is searched for as the dynamic linker searches for the
// libraries our own code links: the run path of the object holding this code (where
// $ORIGIN is that object's folder, lib/tobrin/ for the installed program), then
// LD_LIBRARY_PATH and the system's folders. dlopen alone searches the run path of its
// caller, which is not ours when something wraps dlopen (a sanitizer's interceptor).
std::expected<void*, BaseError> open_shared_library(const std::string& name);

} // namespace tobrin::base
