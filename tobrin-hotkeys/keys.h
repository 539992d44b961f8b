#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tobrin::hotkeys {

// The numbering is the order of the settings' tables; families sort Ctrl, Alt,
// Shift, Cmd, Fn.
enum class Modifier : std::uint8_t {
    Ctrl,
    LeftCtrl,
    RightCtrl,
    Alt,
    LeftAlt,
    RightAlt,
    Shift,
    LeftShift,
    RightShift,
    Cmd,
    LeftCmd,
    RightCmd,
    Fn,
};

enum class ModifierFamily : std::uint8_t { Ctrl, Alt, Shift, Cmd, Fn };

ModifierFamily modifier_family(Modifier);
bool is_sideless(Modifier);
// Sided modifiers match only themselves; a side-less one accepts either key of its family.
bool modifier_accepts(Modifier wanted, Modifier pressed);
std::string_view modifier_name(Modifier);

// A key as the shortcuts see it: named keys carry nothing, the others a payload
// (modifier, upper-case code point, function-key number, or a Windows virtual-key
// code for keys without a variant of their own, as stored shortcuts use them).
class Key {
public:
    enum class Kind : std::uint8_t {
        Mod,
        Escape,
        Space,
        Enter,
        Tab,
        Backspace,
        Delete,
        Insert,
        Home,
        End,
        PageUp,
        PageDown,
        Up,
        Down,
        Left,
        Right,
        CapsLock,
        Char,
        F,
        Other,
    };

    static constexpr Key named(Kind kind) { return Key(kind, 0); }
    static constexpr Key mod(Modifier m) { return Key(Kind::Mod, static_cast<std::uint32_t>(m)); }
    static constexpr Key character(char32_t c) { return Key(Kind::Char, static_cast<std::uint32_t>(c)); }
    static constexpr Key function(std::uint8_t number) { return Key(Kind::F, number); }
    static constexpr Key other(std::uint32_t virtual_key) { return Key(Kind::Other, virtual_key); }

    constexpr Kind kind() const { return m_kind; }
    constexpr std::uint32_t payload() const { return m_payload; }
    std::optional<Modifier> modifier() const;

    constexpr bool operator==(const Key&) const = default;

private:
    constexpr Key(Kind kind, std::uint32_t payload)
        : m_kind(kind)
        , m_payload(payload)
    {
    }
    Kind m_kind;
    std::uint32_t m_payload;
};

struct KeyInput {
    Key key;
    bool down { false };     // presses include auto-repeat
    bool injected { false }; // only events this program synthesized itself
    bool operator==(const KeyInput&) const = default;
};

struct ComboTrigger {
    std::vector<Modifier> mods;
    std::string key; // the key's name as the user wrote it
    bool operator==(const ComboTrigger&) const = default;
};
using HotkeyTrigger = std::variant<Modifier, ComboTrigger>;

enum class HotkeyEvent : std::uint8_t { Start, Lock, Stop, Cancel };
std::string_view hotkey_event_name(HotkeyEvent); // "Start"
std::string_view hotkey_event_word(HotkeyEvent); // "start"

enum class HotkeyErrorKind : std::uint8_t {
    Unsupported,
    PermissionDenied,
    InvalidConfig,
    Timeout,
    CaptureCancelled,
    Backend
};

class [[nodiscard]] HotkeyError {
public:
    using Kind = HotkeyErrorKind;

    // `detail`: what is wrong with the configuration, or the hook's own words.
    explicit HotkeyError(Kind kind, std::string detail = {})
        : m_kind(kind)
        , m_detail(std::move(detail))
        , m_message(compose_message(m_kind, m_detail))
    {
    }
    Kind kind() const { return m_kind; }
    const std::string& detail() const { return m_detail; }
    std::string_view message() const { return m_message; } // what the page shows
    std::string debug_form() const;                        // what log lines show
    bool operator==(const HotkeyError&) const = default;

private:
    static std::string compose_message(Kind, const std::string& detail);

    Kind m_kind;
    std::string m_detail;
    std::string m_message;
};

std::optional<Key> parse_key_name(std::string_view name);
std::optional<Modifier> parse_modifier_name(std::string_view name);
std::optional<std::string> key_name(const Key&);
// The one name a key or modifier is stored under, for every spelling the parsers read
// as it: "F5" for "f5", "F05" or "F+5", "Escape" for "esc", "Ctrl" for "control". None
// for a name they do not read.
std::optional<std::string> canonical_key_name(std::string_view name);
std::optional<std::string> canonical_modifier_name(std::string_view name);
bool keys_contain(std::span<const Key> keys, const Key&);

// Forms used in log lines: Mod(LeftCtrl), Char('A'), F(5), Other(255),
// KeyInput { key: ..., down: true, injected: false }, [a, b], Combo { mods: [..], key: ".." }.
std::string debug_form(const Key&);
std::string debug_form(const KeyInput&);
std::string debug_form(std::span<const Key>);
std::string debug_form(const HotkeyTrigger&);

} // namespace tobrin::hotkeys
