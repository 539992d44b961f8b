#pragma once

// Kept apart from thread.h, which nearly every file includes.

#include "tobrin-base/base_error.h"

#include <expected>
#include <functional>
#include <source_location>
#include <string>

namespace tobrin::base {

// Like spawn_thread, for a thread nobody joins: work that outlives its caller. A
// ThreadStart error, with the system's reason as its detail, when the thread cannot be
// created (nothing ran then).
std::expected<void, BaseError> start_detached_thread(std::string name, std::function<void()> body,
                                                     std::source_location where = std::source_location::current());

} // namespace tobrin::base
