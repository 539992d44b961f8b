#pragma once

#include "desktop/desktop_error.h"

#include <expected>
#include <functional>
#include <memory>

namespace tobrin::desktop {

// Whether a tray shows status-notifier icons: a StatusNotifierWatcher owns its name on
// the session bus and says a host (a panel that draws the icons) has registered. Stock
// GNOME has none without an extension; a panel may also come up after the program, or
// go away while it runs.
enum class TrayHostPresence {
    Unknown, // the bus or the watcher has not answered yet
    Present,
    Absent, // no watcher owns its name, or it says no host has registered
};

// Keeps the tray host's presence up to date from the watcher's own signals: its name
// appearing and vanishing, hosts registering and unregistering, and one read of
// IsStatusNotifierHostRegistered whenever a watcher appears or a host leaves (another
// may stay). Nothing waits for an answer: a slow watcher leaves the presence Unknown
// until it answers, never Absent.
//
// Works on the main context of the thread that starts it (the toolkit's thread), which
// must run for the presence to follow; presence() may be read on any thread.
class TrayHostWatch {
public:
    TrayHostWatch();
    ~TrayHostWatch();
    TrayHostWatch(const TrayHostWatch&) = delete;
    TrayHostWatch& operator=(const TrayHostWatch&) = delete;

    // Never blocks. An error (kind Tray) once the session bus could not be reached: no
    // tray can show the program then.
    std::expected<TrayHostPresence, DesktopError> presence() const;

    // `changed` runs on the watch's main context after each change of what presence()
    // says (a host coming or going, the bus failing), and reads it there: whoever shows
    // the tray's state follows it as it happens, not when next asked. A later call
    // replaces the listener; none is started once the watch has ended.
    void on_change(std::function<void()> changed);

private:
    struct Impl;
    // Shared with the bus's callbacks through weak references: one that comes after
    // the watch has ended finds nothing and does nothing.
    std::shared_ptr<Impl> m_impl;
};

} // namespace tobrin::desktop
