#pragma once

#include "app/shortcuts/shortcut_listeners.h"
#include "tobrin-hotkeys/keys.h"

#include <functional>
#include <memory>
#include <mutex>

namespace tobrin::app {

// The page's name for a key: its display name, or "Other(<code>)" for keys without one.
std::string diagnostic_key_name(const hotkeys::Key&);

// "idle", "pendingHold", ..., "recording" for a dictating listener, "paused".
std::string_view listener_state_word(std::uint8_t state);

// The "shortcuts" list of the diagnostic status, as JSON text.
std::string shortcut_status_json(const std::vector<ShortcutListeners::Snapshot>&);

using KeyDiagnosticEmitter = std::function<void(const KeyDiagnosticEvent&)>;

// The body of `tobrin-keydiag`: shows every key the hook sees until the stop channel
// gets a message or is closed. Checks for a stop at least every 100 ms.
void run_key_diagnostic(std::shared_ptr<base::Channel<bool>> stop, std::shared_ptr<hotkeys::ListenerChannel> keys,
                        KeyDiagnosticEmitter emit);

// The running key diagnostic, if any: started by the page, stopped by the page, and
// told of shortcut events while it runs.
class KeyDiagnostic {
public:
    KeyDiagnostic() = default;
    ~KeyDiagnostic() { stop(); }
    KeyDiagnostic(const KeyDiagnostic&) = delete;
    KeyDiagnostic& operator=(const KeyDiagnostic&) = delete;
    // Does nothing when one is running already.
    std::expected<void, hotkeys::HotkeyError> start(KeyDiagnosticEmitter);
    void stop();
    bool running() const;
    // Emits when a diagnostic runs; returns whether it did.
    bool emit(const KeyDiagnosticEvent&) const;

private:
    mutable std::mutex m_mutex;
    std::shared_ptr<base::Channel<bool>> m_stop;
    KeyDiagnosticEmitter m_emit;
};

} // namespace tobrin::app
