#pragma once

#include "desktop/desktop_error.h"

#include <chrono>
#include <expected>

namespace tobrin::desktop {

// Whether a tray shows status-notifier icons now: a StatusNotifierWatcher owns its name
// on the session bus and says a host (a panel that draws the icons) has registered.
// Stock GNOME has none without an extension; a panel may also come up after the
// program. Asks the bus each time, waiting at most `limit`; an error when there is no
// session bus. Any thread.
std::expected<bool, DesktopError>
status_notifier_host_present(std::chrono::milliseconds limit = std::chrono::milliseconds(1000));

} // namespace tobrin::desktop
