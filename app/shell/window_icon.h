#pragma once

#include <string_view>

namespace tobrin::app {

// Every window of the program shows this PNG image as its icon (title bar, task
// switcher). On the main thread, before the first window; a damaged image is logged
// and leaves the toolkit's default.
void set_default_window_icon(std::string_view png);

} // namespace tobrin::app
