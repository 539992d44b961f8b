#pragma once

#include "app/core/app_error.h"
#include "app/core/dictation_command.h"
#include "tobrin-hotkeys/config.h"
#include "tobrin-hotkeys/listener.h"
#include "tobrin-store/settings.h"

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tobrin::app {

struct ShortcutAction {
    enum class Kind { Dictate, PasteLast };
    Kind kind { Kind::Dictate };
    std::size_t profile { 0 }; // Dictate: 0 the main shortcut, n the n-th profile
    bool operator==(const ShortcutAction&) const = default;
};
std::string debug_form(const ShortcutAction&); // Dictate(2), PasteLast
// The diagnostic's name for a binding: "pasteLast", or the profile index plus one.
std::string shortcut_label(const ShortcutAction&);

enum class ShortcutErrorKind {
    UnknownModifier, // a stored shortcut names a modifier key we do not know
};

// Why a stored shortcut cannot be listened for; the message reaches the page and the log.
using ShortcutError = AppError<ShortcutErrorKind>;

struct ShortcutBinding {
    ShortcutAction action;
    std::expected<hotkeys::HotkeyConfig, ShortcutError> config;
};

std::expected<hotkeys::HotkeyConfig, ShortcutError> hotkey_config_from_settings(const store::ShortcutSettings&,
                                                                                const store::Trigger&);

// Main shortcut, then each profile with a trigger, then paste-last.
std::vector<ShortcutBinding> shortcut_bindings(const store::Settings&);

// The payload of "key-diagnostic": a key the hook saw, or a shortcut's event.
struct KeyDiagnosticKey {
    std::uint64_t ts { 0 };
    std::string key;
    std::optional<std::string> side;
    bool down { false };
    bool injected { false };
};
struct KeyDiagnosticShortcut {
    std::uint64_t ts { 0 };
    std::string event;
    std::string shortcut;
};
using KeyDiagnosticEvent = std::variant<KeyDiagnosticKey, KeyDiagnosticShortcut>;
std::string key_diagnostic_json(const KeyDiagnosticEvent&);

// What the shortcuts need of the running application. The shell's shared state
// implements it; a shortcut's callback keeps it alive.
class ShortcutHost {
public:
    virtual ~ShortcutHost() = default;
    virtual store::Settings snapshot_settings() = 0;
    virtual void send_dictation_command(const DictationCommand&) = 0;
    // Runs on a thread of its own: it waits for the clipboard and the target window.
    virtual void paste_last_entry() = 0;
    // Emits only while a key diagnostic runs; returns whether one did.
    virtual bool emit_key_diagnostic(const KeyDiagnosticEvent&) = 0;
};

void on_shortcut_event(const std::shared_ptr<ShortcutHost>&, const ShortcutAction&, hotkeys::HotkeyEvent);

// A running listener as the application keeps it. Dropping it ends the listener.
class ListenerHandle {
public:
    ListenerHandle(ShortcutAction, std::shared_ptr<hotkeys::ListenerChannel>, std::shared_ptr<hotkeys::ListenerStatus>);
    ~ListenerHandle();
    ListenerHandle(ListenerHandle&&) noexcept = default;
    ListenerHandle& operator=(ListenerHandle&&) noexcept = default;

    const ShortcutAction& action() const { return m_action; }
    const std::shared_ptr<hotkeys::ListenerStatus>& status() const { return m_status; }
    // Queues a message behind the keys the hook has already sent the listener.
    void send(const hotkeys::ListenerMessage& message) const;

private:
    ShortcutAction m_action;
    std::shared_ptr<hotkeys::ListenerChannel> m_sender;
    std::shared_ptr<hotkeys::ListenerStatus> m_status;
};

// The listeners of the running shortcuts, replaced whole by each registration.
class ShortcutListeners {
public:
    // Registers every shortcut of the host's settings, ending the previous listeners
    // first. Failures are logged per binding; the others still register.
    void apply(const std::shared_ptr<ShortcutHost>&);

    struct Snapshot {
        std::string label;
        std::uint8_t state { 0 };
        std::vector<hotkeys::Key> held;
    };
    std::vector<Snapshot> snapshot() const;

    // Queues `message` on every running listener. A shortcut capture suspends them
    // this way before it listens and resumes them once it has ended, so that each key
    // the capture saw reaches every listener while it is still suspended, however far
    // behind the hook the listener's thread runs.
    void send_to_all(const hotkeys::ListenerMessage& message) const;

private:
    mutable std::mutex m_mutex;
    std::vector<ListenerHandle> m_handles;
};

// Reads TOBRIN_NO_HOTKEYS; exactly "1" switches the global shortcuts off.
void apply_shortcuts(ShortcutListeners&, const std::shared_ptr<ShortcutHost>&);

} // namespace tobrin::app
