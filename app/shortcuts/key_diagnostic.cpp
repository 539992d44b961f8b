/*
 * Reports keyboard input to an emitter while a diagnostic is running, and names keys and listener
 * states for display. start subscribes to the key hook and launches a detached worker that turns
 * key messages into events; stop closes the channel which that worker polls. Shortcut events enter
 * from outside through emit and reach the same emitter. The mutex guards the stop channel and the
 * emitter, and a non-null stop channel is what marks a diagnostic as running.
 */
#include "app/shortcuts/key_diagnostic.h"

#include "app/shortcuts/shortcut_listeners.h"

#include "tobrin-base/detached_thread.h"
#include "tobrin-base/json_text.h"
#include "tobrin-base/log.h"
#include "tobrin-base/thread.h"
#include "tobrin-hotkeys/hook.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <chrono>

namespace tobrin::app {

std::string diagnostic_key_name(const hotkeys::Key& key)
{
    if (auto name = hotkeys::key_name(key))
        return *name;
    return fmt::format("Other({})", key.payload());
}

std::string_view listener_state_word(std::uint8_t state)
{
    constexpr std::string_view kWords[] = { "idle",   "pendingHold", "shortcut",    "recording",
                                            "locked", "toggled",     "waitRelease", "paused" };
    // State 3 gives "recording"; a value past the table, such as 8, reads as "paused" instead of
    // indexing out of range.
    return state < std::size(kWords) ? kWords[state] : "paused";
}

std::string shortcut_status_json(const std::vector<ShortcutListeners::Snapshot>& snapshots)
{
    auto list = nlohmann::ordered_json::array();
    for (const auto& snapshot : snapshots) {
        nlohmann::ordered_json entry;
        entry["shortcut"] = snapshot.label;
        entry["state"] = listener_state_word(snapshot.state);
        auto held = nlohmann::ordered_json::array();
        for (const auto& key : snapshot.held)
            held.push_back(diagnostic_key_name(key));
        entry["held"] = std::move(held);
        list.push_back(std::move(entry));
    }
    return base::compact_json(list);
}

void run_key_diagnostic(std::shared_ptr<base::Channel<bool>> stop, std::shared_ptr<hotkeys::ListenerChannel> keys,
                        KeyDiagnosticEmitter emit)
{
    // The hook drops its sender once the channel is closed.
    struct CloseOnExit {
        hotkeys::ListenerChannel& channel;
        // Closes the key channel on every way out of the function, including an exception thrown
        // by the emitter.
        ~CloseOnExit() { channel.close(); }
    } close_on_exit { *keys };
    for (;;) {
        if (stop->try_receive() || stop->is_closed())
            return;
        // The timeout brings the loop back to the stop check even when no key is pressed.
        auto message = keys->receive_for(std::chrono::milliseconds(100));
        if (!message)
            continue;
        const auto* input = std::get_if<hotkeys::KeyInput>(&*message);
        if (!input)
            continue;
        auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
        // A clock set before 1970 gives a negative count, which is clamped to 0 because it would
        // wrap to a huge unsigned number.
        KeyDiagnosticKey event { millis < 0 ? 0 : static_cast<std::uint64_t>(millis), diagnostic_key_name(input->key),
                                 std::nullopt, input->down, input->injected };
        // The side stays empty for ordinary keys and for modifiers whose name has neither prefix.
        if (auto m = input->key.modifier()) {
            auto name = hotkeys::modifier_name(*m);
            if (name.starts_with("Left"))
                event.side = "left";
            else if (name.starts_with("Right"))
                event.side = "right";
        }
        emit(event);
    }
}

std::expected<void, hotkeys::HotkeyError> KeyDiagnostic::start(KeyDiagnosticEmitter emit)
{
    std::lock_guard lock(m_mutex);
    // A second start succeeds without effect: the first emitter stays in use and the new one is
    // dropped.
    if (m_stop)
        return {};
    auto keys = hotkeys::subscribe_keys();
    if (!keys)
        return std::unexpected(keys.error());
    auto stop = std::make_shared<base::Channel<bool>>();
    // The closure copies the channel and the emitter, so the worker does not depend on this
    // object's lifetime.
    auto started = base::start_detached_thread("tobrin-keydiag",
                                               [stop, keys = *keys, emit] { run_key_diagnostic(stop, keys, emit); });
    // With no worker to close the key channel on exit, it has to be closed here.
    if (!started) {
        (*keys)->close();
        return std::unexpected(
            hotkeys::HotkeyError(hotkeys::HotkeyError::Kind::Backend,
                                 fmt::format("cannot spawn worker thread: {}", started.error().detail())));
    }
    m_stop = std::move(stop);
    m_emit = std::move(emit);
    TOBRIN_LOG_INFO("tobrin_lib::keydiag", "keyboard diagnostic started");
    return {};
}

void KeyDiagnostic::stop()
{
    std::shared_ptr<base::Channel<bool>> stop;
    {
        std::lock_guard lock(m_mutex);
        // Moving the channel out under the lock lets one of several concurrent callers do the
        // closing; the others find null and return.
        stop = std::move(m_stop);
        m_emit = nullptr;
    }
    if (!stop)
        return;
    // Does not wait for the worker, which may still deliver an event before it sees the closed
    // channel.
    stop->close();
    TOBRIN_LOG_INFO("tobrin_lib::keydiag", "keyboard diagnostic stopped");
}

bool KeyDiagnostic::running() const
{
    std::lock_guard lock(m_mutex);
    return m_stop != nullptr;
}

bool KeyDiagnostic::emit(const KeyDiagnosticEvent& event) const
{
    KeyDiagnosticEmitter emit;
    {
        std::lock_guard lock(m_mutex);
        if (!m_stop)
            return false;
        // The copy is called after unlocking, so a slow emitter does not block start or stop, and
        // one that calls back into this object does not deadlock.
        emit = m_emit;
    }
    emit(event);
    return true;
}

} // namespace tobrin::app
