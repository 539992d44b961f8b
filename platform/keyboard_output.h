#pragma once

// Synthesized key events to whatever application has the keyboard focus: paste and
// submit combinations by virtual-key code, and text as Unicode characters whatever the
// keyboard layout. Every event is noted with note_synthesized_key before it is sent,
// so our own keyboard hook marks it as injected.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace tobrin::platform {

enum class KeyOutputErrorKind {
    NoDisplay,     // no X display could be opened
    NoXTest,       // the X server offers no XTest extension
    NoKey,         // the keyboard map has no key for the virtual key, or no spare keycode to type with
    RequestFailed, // the X server refused a request or the connection broke
};

class [[nodiscard]] KeyOutputError {
public:
    // `detail`: the system's reason. `sent`: key events the server took before the
    // failure, of the `total` the call meant to send.
    KeyOutputError(KeyOutputErrorKind kind, std::string detail = {}, std::size_t sent = 0, std::size_t total = 0);

    KeyOutputErrorKind kind() const { return m_kind; }
    const std::string& detail() const { return m_detail; }
    std::size_t sent() const { return m_sent; }
    std::size_t total() const { return m_total; }
    // A sentence naming the X11 cause, for the user's notice.
    std::string_view message() const { return m_message; }

    bool operator==(const KeyOutputError&) const = default;

private:
    KeyOutputErrorKind m_kind;
    std::string m_detail;
    std::size_t m_sent;
    std::size_t m_total;
    std::string m_message;
};

// Virtual-key codes the output knows, as the stored shortcuts write them.
inline constexpr std::uint32_t kVirtualKeyTab = 0x09;
inline constexpr std::uint32_t kVirtualKeyReturn = 0x0D;
inline constexpr std::uint32_t kVirtualKeyShift = 0x10;
inline constexpr std::uint32_t kVirtualKeyControl = 0x11;
inline constexpr std::uint32_t kVirtualKeyInsert = 0x2D;
inline constexpr std::uint32_t kVirtualKeyV = 0x56;

// One connection of its own to the display. Not for several threads at once: the
// caller serialises (the text insertion holds its lock around every use).
class KeyboardOutput {
public:
    virtual ~KeyboardOutput() = default;

    // Each modifier pressed in order, the key pressed and released, the modifiers
    // released in reverse order. A failure releases what it pressed, as far as it can.
    virtual std::expected<void, KeyOutputError> press_keys(std::span<const std::uint32_t> modifiers,
                                                           std::uint32_t virtual_key) = 0;

    // Types the characters one by one, at least a millisecond apart: those the
    // keyboard has on its own keys (with Shift where needed), the others on spare
    // keycodes borrowed and mapped to them, several at a time. A borrowed keycode is
    // mapped anew only once the focused application has read the keys typed on it:
    // it answered a ping sent after them, or, when it does not answer pings, it had
    // a while to read them, so there a text of many different such characters types
    // slower.
    virtual std::expected<void, KeyOutputError> type_text(std::u32string_view characters) = 0;

    // Ends a text typed in one or several calls. Returns at once; the borrowed
    // keycodes get their empty mapping back a while later, when the focused
    // application has surely read the last key, unless typing resumed meanwhile.
    virtual void end_typing() = 0;
};

// The X11 output on XTest: its own display connection, opened here.
std::expected<std::unique_ptr<KeyboardOutput>, KeyOutputError> open_keyboard_output();

} // namespace tobrin::platform
