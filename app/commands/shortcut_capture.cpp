/*
 * Turns raw key messages into one shortcut. The capture loop takes messages from its own channel
 * and feeds them to a small state machine until one of them, a failed subscription, a closed
 * channel or the deadline sets the outcome. That outcome is logged, converted to the page's form
 * and sent as the answer. A cancel goes another way: through the mutex-guarded slot it answers the
 * waiting call directly and does not touch the loop.
 */
#include "app/commands/shortcut_capture.h"

#include "tobrin-base/log.h"
#include "tobrin-hotkeys/capture.h"
#include "tobrin-hotkeys/config.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <utility>

namespace tobrin::app::commands {

namespace {

using hotkeys::HotkeyError;
using hotkeys::Key;
using hotkeys::Modifier;
using hotkeys::ModifierFamily;

constexpr std::string_view kShortcutCaptureLog = "tobrin_lib::commands";

// Fn leaves the switch and shares the final return, which also covers a value outside the enum.
Modifier sideless(ModifierFamily family)
{
    switch (family) {
    case ModifierFamily::Ctrl: return Modifier::Ctrl;
    case ModifierFamily::Alt: return Modifier::Alt;
    case ModifierFamily::Shift: return Modifier::Shift;
    case ModifierFamily::Cmd: return Modifier::Cmd;
    case ModifierFamily::Fn: break;
    }
    return Modifier::Fn;
}

bool contains(const std::vector<Modifier>& list, Modifier m)
{
    return std::find(list.begin(), list.end(), m) != list.end();
}

} // namespace

std::optional<CaptureOutcome> ShortcutCapture::feed(const hotkeys::ListenerMessage& message)
{
    if (std::holds_alternative<hotkeys::ShutdownListener>(message))
        return std::unexpected(HotkeyError(HotkeyError::Kind::CaptureCancelled));
    const auto* input = std::get_if<hotkeys::KeyInput>(&message);
    if (!input || input->injected)
        return std::nullopt;
    if (auto m = input->key.modifier()) {
        if (input->down) {
            // A held key may repeat its down event. A second entry would survive the single
            // release, and the gesture would never count as over.
            if (!contains(m_held, *m))
                m_held.push_back(*m);
            // Kept apart from the held list because releases do not shrink it: Ctrl down, Shift
            // down, Shift up, Ctrl up still leaves two entries here, so Ctrl is not taken as a
            // lone modifier.
            if (!contains(m_pressed, *m))
                m_pressed.push_back(*m);
            return std::nullopt;
        }
        return modifier_up(*m);
    }
    if (!input->down)
        return std::nullopt;
    return key_down(input->key);
}

std::optional<CaptureOutcome> ShortcutCapture::key_down(const Key& key)
{
    // Set before any check, so even a key that has no name or is refused stops the held modifier
    // from being taken alone on release.
    m_other_key = true;
    if (key.kind() == Key::Kind::Escape && m_held.empty())
        return std::unexpected(HotkeyError(HotkeyError::Kind::CaptureCancelled));
    auto name = hotkeys::key_name(key);
    if (!name)
        return std::nullopt;
    // A combination names modifier families, not sides: either Ctrl key works later.
    std::array<bool, 5> families {};
    // The family's value is the index, so the array needs a slot for each one. Left and right Ctrl
    // held together mark one slot and give one Ctrl, and the modifiers come out in enum order, not
    // in the order pressed.
    for (auto m : m_held)
        families[static_cast<std::size_t>(hotkeys::modifier_family(m))] = true;
    hotkeys::ComboTrigger combo;
    for (std::size_t family = 0; family < families.size(); ++family)
        if (families[family])
            combo.mods.push_back(sideless(static_cast<ModifierFamily>(family)));
    combo.key = *name;
    hotkeys::HotkeyTrigger candidate = std::move(combo);
    // A refused combination leaves the held modifiers as they are, so the user can try another key
    // without letting go.
    if (hotkeys::is_capturable_trigger(false, candidate))
        return candidate;
    return std::nullopt;
}

std::optional<CaptureOutcome> ShortcutCapture::modifier_up(Modifier m)
{
    // Happens when a modifier was already down as the capture began: its press was never seen.
    // Nothing is pressed, so no candidate arises, but the other-key flag is cleared for the next
    // gesture.
    if (m_held.empty())
        return all_released();
    auto found = std::find(m_held.begin(), m_held.end(), m);
    if (found == m_held.end())
        return std::nullopt;
    m_held.erase(found);
    if (m_held.empty())
        return all_released();
    return std::nullopt;
}

std::optional<CaptureOutcome> ShortcutCapture::all_released()
{
    std::optional<hotkeys::HotkeyTrigger> candidate;
    // Must be read before the two resets below, which run even when the candidate is then refused.
    if (m_pressed.size() == 1 && !m_other_key)
        candidate = m_pressed.front();
    m_pressed.clear();
    m_other_key = false;
    if (candidate && hotkeys::is_capturable_trigger(false, *candidate))
        return *candidate;
    return std::nullopt;
}

std::string debug_form(const CaptureOutcome& outcome)
{
    if (outcome)
        return fmt::format("Ok({})", hotkeys::debug_form(*outcome));
    return fmt::format("Err({})", outcome.error().debug_form());
}

std::optional<UiTrigger> capture_answer(const CaptureOutcome& outcome)
{
    if (!outcome)
        return std::nullopt;
    // A lone modifier keeps its side in the name, while a combination carries the sideless names
    // chosen in key_down.
    if (const auto* single = std::get_if<Modifier>(&*outcome))
        return ui_trigger_from_trigger(store::Trigger::modifier(std::string(hotkeys::modifier_name(*single))));
    const auto& combo = std::get<hotkeys::ComboTrigger>(*outcome);
    std::vector<std::string> mods;
    for (auto m : combo.mods)
        mods.emplace_back(hotkeys::modifier_name(m));
    return ui_trigger_from_trigger(store::Trigger::combo(std::move(mods), combo.key));
}

void CaptureSlot::fill(std::shared_ptr<CaptureAnswers> answers)
{
    std::lock_guard lock(m_mutex);
    m_pending = std::move(answers);
}

void CaptureSlot::release(const std::shared_ptr<CaptureAnswers>& own)
{
    std::lock_guard lock(m_mutex);
    if (m_pending == own)
        m_pending.reset();
}

void CaptureSlot::cancel()
{
    std::lock_guard lock(m_mutex);
    // The exchange empties the slot as it reads it, so a second cancel finds nothing and sends
    // nothing.
    if (auto pending = std::exchange(m_pending, nullptr))
        pending->send(std::nullopt);
}

void run_shortcut_capture(const std::shared_ptr<CaptureAnswers>& answers, const KeySubscriber& subscribe,
                          const ListenerBroadcast& tell_listeners, std::chrono::milliseconds limit)
{
    TOBRIN_LOG_INFO(kShortcutCaptureLog, "shortcut capture started");
    // Fixed once, before subscribing: neither a slow subscription nor further key presses extend
    // the limit.
    auto deadline = std::chrono::steady_clock::now() + limit;
    std::optional<CaptureOutcome> outcome;
    {
        // Ends the capture however this block is left: the channel closed first, so
        // the hook drops the subscription, then the listeners resume.
        struct EndCapture {
            const ListenerBroadcast& tell_listeners;
            std::shared_ptr<hotkeys::ListenerChannel> keys = std::make_shared<hotkeys::ListenerChannel>();
            explicit EndCapture(const ListenerBroadcast& tell)
                : tell_listeners(tell)
            {
                hotkeys::begin_shortcut_capture(keys);
                tell_listeners(hotkeys::SuspendListener {});
            }
            ~EndCapture()
            {
                keys->close();
                // Resumed while the count still holds them: when the count reaches
                // zero, every listener has the Resume queued.
                tell_listeners(hotkeys::ResumeListener {});
                hotkeys::end_shortcut_capture(keys);
            }
            EndCapture(const EndCapture&) = delete;
            EndCapture& operator=(const EndCapture&) = delete;
        } capture_scope { tell_listeners };
        const auto& keys = capture_scope.keys;

        // A failure skips the loop but still leaves through the block's end, so the listeners are
        // resumed.
        if (auto subscribed = subscribe(keys); !subscribed)
            outcome = std::unexpected(subscribed.error());
        ShortcutCapture capture;
        while (!outcome) {
            auto message = keys->receive_until(deadline);
            if (!message) {
                // Closed under us: nothing will ever arrive on it again.
                outcome = keys->is_closed()
                              ? std::unexpected(HotkeyError(HotkeyError::Kind::Backend, "key hook stopped"))
                              : std::unexpected(HotkeyError(HotkeyError::Kind::Timeout));
                break;
            }
            outcome = capture.feed(*message);
        }
    }
    // Every way out of the loop has set the outcome, so it can be dereferenced. The scope has
    // ended by now, so Resume is queued before the page gets its answer.
    TOBRIN_LOG_INFO(kShortcutCaptureLog, "shortcut capture result: {}", debug_form(*outcome));
    answers->send(capture_answer(*outcome));
}

} // namespace tobrin::app::commands
