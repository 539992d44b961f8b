/*
 * Turns the shortcut settings into running listeners and their events into dictation commands or a
 * paste. apply builds one binding per configured trigger, starts a detached thread for each usable
 * one and registers its channel with the key hook. Events come back through a callback to
 * on_shortcut_event, which first reports them to the diagnostic and then acts on the host. The
 * kept handles own the way to end the listeners: destroying one sends its listener a shutdown
 * message. A mutex guards the list of handles.
 */
#include "app/shortcuts/shortcut_listeners.h"

#include "tobrin-base/ascii_case.h"
#include "tobrin-base/detached_thread.h"
#include "tobrin-base/json_text.h"
#include "tobrin-base/log.h"
#include "tobrin-base/thread.h"
#include "tobrin-hotkeys/capture.h"
#include "tobrin-hotkeys/hook.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>

namespace tobrin::app {

namespace {

constexpr const char* kShortcutListenersLog = "tobrin_lib";

std::uint64_t unix_millis_now()
{
    auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
    // Clamped because a negative count would wrap to a huge unsigned number.
    return millis < 0 ? 0 : static_cast<std::uint64_t>(millis);
}

DictationCommand command_for(hotkeys::HotkeyEvent event, std::size_t profile)
{
    switch (event) {
    case hotkeys::HotkeyEvent::Start: return StartDictation { profile };
    case hotkeys::HotkeyEvent::Lock: return LockDictation {};
    case hotkeys::HotkeyEvent::Stop: return StopDictation {};
    // Cancel leaves the switch and shares the final return, so a value outside the enumeration
    // also cancels rather than starts a dictation.
    case hotkeys::HotkeyEvent::Cancel: break;
    }
    return CancelDictation {};
}

} // namespace

std::string debug_form(const ShortcutAction& action)
{
    if (action.kind == ShortcutAction::Kind::PasteLast)
        return "PasteLast";
    return fmt::format("Dictate({})", action.profile);
}

std::string shortcut_label(const ShortcutAction& action)
{
    if (action.kind == ShortcutAction::Kind::PasteLast)
        return "pasteLast";
    // Labels count from 1 while profiles count from 0: profile 0, the main shortcut, is "1", and
    // the first entry of settings.profiles is "2".
    return fmt::format("{}", action.profile + 1);
}

// Combines the trigger given by the caller with the cancel key, hold delay and activation mode of
// the main shortcut, which the profiles and paste-last thus share. The first unknown modifier name
// ends the conversion with an error; whether the result is a usable shortcut is checked later, in
// apply.
std::expected<hotkeys::HotkeyConfig, ShortcutError> hotkey_config_from_settings(const store::ShortcutSettings& shortcut,
                                                                                const store::Trigger& trigger)
{
    hotkeys::HotkeyConfig config;
    auto modifier = [](const std::string& name) -> std::expected<hotkeys::Modifier, ShortcutError> {
        if (auto parsed = hotkeys::parse_modifier_name(name))
            return *parsed;
        return std::unexpected(
            ShortcutError(ShortcutErrorKind::UnknownModifier, fmt::format("unknown modifier `{}`", name)));
    };
    if (const auto* single = std::get_if<store::Trigger::Modifier>(&trigger.keys)) {
        auto parsed = modifier(single->key);
        if (!parsed)
            return std::unexpected(parsed.error());
        config.trigger = *parsed;
    } else {
        const auto& combo = std::get<store::Trigger::Combo>(trigger.keys);
        hotkeys::ComboTrigger converted;
        for (const auto& name : combo.mods) {
            auto parsed = modifier(name);
            if (!parsed)
                return std::unexpected(parsed.error());
            converted.mods.push_back(*parsed);
        }
        converted.key = combo.key;
        config.trigger = std::move(converted);
    }
    config.cancel_key = shortcut.cancel_key;
    config.hold_delay_ms = shortcut.hold_delay_ms;
    config.toggle = shortcut.activation == store::ActivationMode::Toggle;
    // Locking needs both the HoldLock mode and a lock key other than "none" in whatever case.
    // HoldLock with "None" gives true, and so does Toggle with a real lock key. The lock key is
    // read for this test and not passed on.
    config.no_lock = shortcut.activation != store::ActivationMode::HoldLock
                     || base::equals_ignoring_ascii_case(shortcut.lock_key, "none");
    return config;
}

// Lists the main shortcut first, then the profiles that have a trigger, then paste-last. A failed
// conversion stays in its binding as an error, so that apply can log it with the action it belongs
// to and carry on with the others.
std::vector<ShortcutBinding> shortcut_bindings(const store::Settings& settings)
{
    std::vector<ShortcutBinding> bindings;
    bindings.push_back({ { ShortcutAction::Kind::Dictate, 0 },
                         hotkey_config_from_settings(settings.shortcut, settings.shortcut.trigger) });
    for (std::size_t i = 0; i < settings.profiles.size(); ++i) {
        const auto& profile = settings.profiles[i];
        if (!profile.trigger)
            continue;
        // The offset keeps 0 for the main shortcut. Skipped profiles still use up their number:
        // with triggers on entries 0 and 2 the bindings get profiles 1 and 3.
        bindings.push_back({ { ShortcutAction::Kind::Dictate, i + 1 },
                             hotkey_config_from_settings(settings.shortcut, *profile.trigger) });
    }
    if (settings.paste_last_shortcut) {
        auto config = hotkey_config_from_settings(settings.shortcut, *settings.paste_last_shortcut);
        // Paste-last always behaves as hold without lock: it pastes on release.
        if (config) {
            config->toggle = false;
            config->no_lock = true;
        }
        bindings.push_back({ { ShortcutAction::Kind::PasteLast, 0 }, std::move(config) });
    }
    return bindings;
}

// The "kind" member tells the reader which members follow. The ordered JSON type keeps them in the
// order of assignment.
std::string key_diagnostic_json(const KeyDiagnosticEvent& event)
{
    nlohmann::ordered_json json;
    if (const auto* key = std::get_if<KeyDiagnosticKey>(&event)) {
        json["kind"] = "key";
        json["ts"] = key->ts;
        json["key"] = key->key;
        // The member is present even without a side, as null, so key events have the same shape
        // throughout.
        json["side"] = key->side ? nlohmann::ordered_json(*key->side) : nlohmann::ordered_json(nullptr);
        json["down"] = key->down;
        json["injected"] = key->injected;
    } else {
        const auto& shortcut = std::get<KeyDiagnosticShortcut>(event);
        json["kind"] = "shortcut";
        json["ts"] = shortcut.ts;
        json["event"] = shortcut.event;
        json["shortcut"] = shortcut.shortcut;
    }
    // Key names come from our own tables; replace rather than throw on anything odd.
    return base::compact_json(json);
}

void on_shortcut_event(const std::shared_ptr<ShortcutHost>& host, const ShortcutAction& action,
                       hotkeys::HotkeyEvent event)
{
    TOBRIN_LOG_INFO(kShortcutListenersLog, "shortcut event {} ({})", hotkeys::hotkey_event_name(event),
                    debug_form(action));
    // Sent before the action is carried out and for both kinds of action, so the diagnostic also
    // shows paste-last events that lead to no paste.
    host->emit_key_diagnostic(KeyDiagnosticShortcut { unix_millis_now(), std::string(hotkeys::hotkey_event_word(event)),
                                                      shortcut_label(action) });
    if (action.kind == ShortcutAction::Kind::Dictate) {
        host->send_dictation_command(command_for(event, action.profile));
        return;
    }
    // Paste-last acts on release only, so the cancel key can still abandon it.
    if (event == hotkeys::HotkeyEvent::Stop) {
        // Pasting runs on its own thread so that the listener's callback returns without waiting
        // for it. The closure's copy of the shared pointer keeps the host alive until the paste is
        // done.
        auto started = base::start_detached_thread("tobrin-paste-last", [host] { host->paste_last_entry(); });
        if (!started)
            TOBRIN_LOG_WARN(kShortcutListenersLog, "paste-last thread: {}", started.error().detail());
    }
}

ListenerHandle::ListenerHandle(ShortcutAction action, std::shared_ptr<hotkeys::ListenerChannel> sender,
                               std::shared_ptr<hotkeys::ListenerStatus> status)
    : m_action(action)
    , m_sender(std::move(sender))
    , m_status(std::move(status))
{
}

void ListenerHandle::send(const hotkeys::ListenerMessage& message) const
{
    if (m_sender)
        m_sender->send(message);
}

ListenerHandle::~ListenerHandle()
{
    // The listener's thread is detached and cannot be joined, so this message is how it learns to
    // end; the destructor does not wait for it. The check covers a handle whose sender is null, as
    // a moved-from pointer is.
    if (m_sender)
        m_sender->send(hotkeys::ShutdownListener {});
}

void ShortcutListeners::apply(const std::shared_ptr<ShortcutHost>& host)
{
    // Read before the lock is taken, so that the host is not called while m_mutex is held.
    auto bindings = shortcut_bindings(host->snapshot_settings());
    std::lock_guard lock(m_mutex);
    // Sends the old listeners their shutdown messages before the new ones start. What follows
    // builds the list anew, so a shortcut removed from the settings simply gets no listener.
    m_handles.clear();
    for (auto& binding : bindings) {
        if (!binding.config) {
            TOBRIN_LOG_WARN(kShortcutListenersLog, "shortcut setting ({}): {}", debug_form(binding.action),
                            binding.config.error().message());
            continue;
        }
        // The validated configuration, not the one in the binding, is what the listener receives
        // below.
        auto valid = hotkeys::validate_hotkey_config(*binding.config, false);
        if (!valid) {
            TOBRIN_LOG_WARN(kShortcutListenersLog, "global shortcut unavailable: {}", valid.error().message());
            continue;
        }
        // The channel is shared by the listener, the key hook and the handle; the status is
        // written on the listener's side and read by snapshot.
        auto channel = std::make_shared<hotkeys::ListenerChannel>();
        auto status = std::make_shared<hotkeys::ListenerStatus>();
        ShortcutAction action = binding.action;
        // The callback copies the host pointer and the action because it outlives this loop, where
        // the binding ends.
        hotkeys::ListenerContext context { channel,
                                           std::move(*valid),
                                           [host, action](hotkeys::HotkeyEvent event) {
                                               on_shortcut_event(host, action, event);
                                           },
                                           status,
                                           &hotkeys::capture_count(),
                                           hotkeys::modifier_is_physically_down };
        auto started = base::start_detached_thread(
            "tobrin-hotkeys", [context = std::move(context)]() mutable { hotkeys::run_listener(std::move(context)); });
        if (!started) {
            TOBRIN_LOG_WARN(
                kShortcutListenersLog, "global shortcut unavailable: {}",
                hotkeys::HotkeyError(hotkeys::HotkeyError::Kind::Backend,
                                     fmt::format("cannot spawn worker thread: {}", started.error().detail()))
                    .message());
            continue;
        }
        // By now the thread is running but has no handle, so on failure the shutdown message must
        // be sent here or the listener would wait on with no keys arriving.
        if (auto registered = hotkeys::register_key_sender(channel); !registered) {
            channel->send(hotkeys::ShutdownListener {});
            TOBRIN_LOG_WARN(kShortcutListenersLog, "global shortcut unavailable: {}", registered.error().message());
            continue;
        }
        TOBRIN_LOG_INFO(kShortcutListenersLog, "global shortcut listening ({})", debug_form(action));
        // Reached by listeners that are both started and registered; a shortcut that failed is
        // missing from snapshot and send_to_all.
        m_handles.emplace_back(action, std::move(channel), std::move(status));
    }
}

std::vector<ShortcutListeners::Snapshot> ShortcutListeners::snapshot() const
{
    std::vector<Snapshot> snapshots;
    std::lock_guard lock(m_mutex);
    for (const auto& handle : m_handles) {
        // State and held keys are copied under one status lock, so they belong to the same moment.
        // The order is m_mutex first, then the status mutex; code that takes both must keep it to
        // avoid a deadlock.
        std::lock_guard status_lock(handle.status()->mutex);
        snapshots.push_back({ shortcut_label(handle.action()), handle.status()->state, handle.status()->held });
    }
    return snapshots;
}

void ShortcutListeners::send_to_all(const hotkeys::ListenerMessage& message) const
{
    // Held across the sends so that apply cannot clear the list during the loop.
    std::lock_guard lock(m_mutex);
    for (const auto& handle : m_handles)
        handle.send(message);
}

void apply_shortcuts(ShortcutListeners& listeners, const std::shared_ptr<ShortcutHost>& host)
{
    // The value must be exactly "1"; "true" or an empty value leaves the shortcuts on. The early
    // return does not touch listeners that are already running.
    if (const char* value = std::getenv("TOBRIN_NO_HOTKEYS"); value && std::string_view(value) == "1") {
        TOBRIN_LOG_INFO(kShortcutListenersLog, "global shortcut disabled by {}", "TOBRIN_NO_HOTKEYS");
        return;
    }
    listeners.apply(host);
}

} // namespace tobrin::app
