#pragma once

// The desktop's clipboard (the X11 CLIPBOARD selection) for text delivery: putting a
// dictated text on it, reading it back, and saving and restoring what the user had on
// it around a paste. X11 has no clipboard store: whoever owns the selection serves
// its data, so a text we put there or a snapshot we restore is served by this program
// for as long as it owns the selection.

#include "desktop/desktop_error.h"

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tobrin::desktop {

class MainLoop;

// One target (data format) of the clipboard with its bytes, as its owner served it.
struct ClipboardEntry {
    std::string target; // "UTF8_STRING", "image/png", ...
    std::string type;   // the type the owner gave the data, often the target itself
    int format { 8 };   // bits per unit: 8, 16 or 32
    std::string bytes;
    bool operator==(const ClipboardEntry&) const = default;
};

struct ClipboardSnapshot {
    std::vector<ClipboardEntry> entries; // in the order the owner listed its targets
    // A target the owner listed could not be saved (refused, too slow, too large).
    bool incomplete { false };
    bool operator==(const ClipboardSnapshot&) const = default;
};

// Failures are DesktopErrors of the Clipboard* kinds, whose messages (kClipboardSetFailed
// and the others, desktop_error.h) reach the user's notice.
//
// Callable from any thread; the blocking calls (read_text, snapshot, wait_for_fetch)
// must not be made on the main thread, which serves the answers they wait for, and
// fail there at once.
class Clipboard {
public:
    virtual ~Clipboard() = default;

    // Owns the clipboard with `text` as UTF8_STRING, text/plain;charset=utf-8, STRING
    // and TEXT, and "secret" under x-kde-passwordManagerHint, so clipboard managers
    // that honour the hint keep it out of their history.
    virtual std::expected<void, DesktopError> set_text(std::string_view text) = 0;

    // The clipboard's text; none when it holds none or its owner does not answer
    // within a short limit.
    virtual std::optional<std::string> read_text() = 0;

    // Every target's bytes. None when the owner does not even list its targets within
    // a short limit; targets not served within the snapshot's limits are left out and
    // make it incomplete. An empty clipboard gives an empty, complete snapshot.
    virtual std::optional<ClipboardSnapshot> snapshot() = 0;

    // Owns the clipboard with the snapshot's targets and bytes. An empty, complete
    // snapshot empties the clipboard; an empty, incomplete one changes nothing.
    virtual std::expected<void, DesktopError> restore(const ClipboardSnapshot&) = 0;

    // Waits until another program has fetched the text of the last set_text, at most
    // `limit`. Our own read_text does not count.
    virtual bool wait_for_fetch(std::chrono::milliseconds limit) = 0;
};

// The GTK clipboard of the default display, used on `loop`'s thread only. `loop`
// must outlive the clipboard; GTK must be initialised before the first call.
std::shared_ptr<Clipboard> make_gtk_clipboard(MainLoop& loop);

} // namespace tobrin::desktop
