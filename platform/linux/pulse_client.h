#pragma once

// A connection's context carrying the program's name, identifier and icon, so that sound
// settings and the desktop's microphone indicator name Tobrin; the server copies them
// onto every stream of the connection.

#include <pulse/context.h>

namespace tobrin::platform {

// NULL when libpulse cannot make a context (out of memory), as pa_context_new.
pa_context* new_tobrin_pulse_context(pa_mainloop_api*);

} // namespace tobrin::platform
