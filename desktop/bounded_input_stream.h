#pragma once

#include <gio/gio.h>

#include <cstdint>

namespace tobrin::desktop {

// A stream over `base` that ends after `limit` bytes: a byte range of a file
// served as a stream of exactly the announced length, however long the file is.
// It takes a reference to `base` and closes it with itself. Reads run wherever
// the reader runs them; GIO's asynchronous reads of it go to GIO's thread pool.
GInputStream* bounded_input_stream_new(GInputStream* base, std::uint64_t limit);

} // namespace tobrin::desktop
