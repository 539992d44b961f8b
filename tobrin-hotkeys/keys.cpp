/*
 * Translates keys and modifiers between the spellings people write, the Key and Modifier values,
 * and text for messages and traces. Parsing is lenient: it trims white space, ignores ASCII case
 * and accepts aliases, whereas the name functions give one canonical spelling. The canonical
 * functions chain the two, so different spellings of one key end up as the same text. Several
 * functions depend on the tables keeping the order of the Modifier enumeration or holding an entry
 * for each named key. A name that is not recognised gives an empty optional rather than an error.
 */
#include "tobrin-hotkeys/keys.h"

#include "tobrin-base/ascii_case.h"
#include "tobrin-base/unicode_text.h"
#include "tobrin-base/utf8.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>

namespace tobrin::hotkeys {

namespace {

// Indexed by the numeric value of Modifier in modifier_name, so the order must follow the
// enumeration: each family as side-less, left, right, and Fn last.
constexpr std::array<std::string_view, 13> kModifierNames {
    "Ctrl",      "LeftCtrl",   "RightCtrl", "Alt",     "LeftAlt",  "RightAlt", "Shift",
    "LeftShift", "RightShift", "Cmd",       "LeftCmd", "RightCmd", "Fn",
};

struct NamedKey {
    std::string_view name;
    Key::Kind kind;
};

// Serves both directions: parse_key_name compares these names without regard to case and key_name
// returns them as written. debug_form dereferences key_name's result, so a named kind added to Key
// needs an entry here.
constexpr std::array<NamedKey, 16> kNamedKeys { {
    { "Escape", Key::Kind::Escape },
    { "Space", Key::Kind::Space },
    { "Enter", Key::Kind::Enter },
    { "Tab", Key::Kind::Tab },
    { "Backspace", Key::Kind::Backspace },
    { "Delete", Key::Kind::Delete },
    { "Insert", Key::Kind::Insert },
    { "Home", Key::Kind::Home },
    { "End", Key::Kind::End },
    { "PageUp", Key::Kind::PageUp },
    { "PageDown", Key::Kind::PageDown },
    { "Up", Key::Kind::Up },
    { "Down", Key::Kind::Down },
    { "Left", Key::Kind::Left },
    { "Right", Key::Kind::Right },
    { "CapsLock", Key::Kind::CapsLock },
} };

// Accepted on input but not produced by key_name. They must be lower case, because parse_key_name
// lowers the typed name and not the alias.
constexpr std::array<NamedKey, 10> kShortAliases { {
    { "esc", Key::Kind::Escape },
    { "del", Key::Kind::Delete },
    { "ins", Key::Kind::Insert },
    { "pgup", Key::Kind::PageUp },
    { "pgdn", Key::Kind::PageDown },
    { "return", Key::Kind::Enter },
    { "arrowup", Key::Kind::Up },
    { "arrowdown", Key::Kind::Down },
    { "arrowleft", Key::Kind::Left },
    { "arrowright", Key::Kind::Right },
} };

struct ModifierAlias {
    std::string_view alias;
    Modifier modifier;
};

// Aliases must be lower case without spaces, hyphens or underscores, since parse_modifier_name
// removes those from the input first; "Left-Ctrl" is looked up as leftctrl.
constexpr ModifierAlias kModifierAliases[] = {
    { "ctrl", Modifier::Ctrl },
    { "control", Modifier::Ctrl },
    { "lctrl", Modifier::LeftCtrl },
    { "leftctrl", Modifier::LeftCtrl },
    { "leftcontrol", Modifier::LeftCtrl },
    { "rctrl", Modifier::RightCtrl },
    { "rightctrl", Modifier::RightCtrl },
    { "rightcontrol", Modifier::RightCtrl },
    { "alt", Modifier::Alt },
    { "opt", Modifier::Alt },
    { "option", Modifier::Alt },
    { "lalt", Modifier::LeftAlt },
    { "leftalt", Modifier::LeftAlt },
    { "leftoption", Modifier::LeftAlt },
    { "ralt", Modifier::RightAlt },
    { "altgr", Modifier::RightAlt },
    { "rightalt", Modifier::RightAlt },
    { "rightoption", Modifier::RightAlt },
    { "shift", Modifier::Shift },
    { "lshift", Modifier::LeftShift },
    { "leftshift", Modifier::LeftShift },
    { "rshift", Modifier::RightShift },
    { "rightshift", Modifier::RightShift },
    { "cmd", Modifier::Cmd },
    { "win", Modifier::Cmd },
    { "meta", Modifier::Cmd },
    { "super", Modifier::Cmd },
    { "command", Modifier::Cmd },
    { "lcmd", Modifier::LeftCmd },
    { "leftcmd", Modifier::LeftCmd },
    { "leftmeta", Modifier::LeftCmd },
    { "leftcommand", Modifier::LeftCmd },
    { "rcmd", Modifier::RightCmd },
    { "rightcmd", Modifier::RightCmd },
    { "rightmeta", Modifier::RightCmd },
    { "rightcommand", Modifier::RightCmd },
    { "fn", Modifier::Fn },
    { "globe", Modifier::Fn },
};

// A character as a character literal would write it: quotes and backslashes and
// control characters escaped, everything else as itself.
std::string quoted_char(char32_t c)
{
    switch (c) {
    case '\'': return "'\\''";
    case '\\': return "'\\\\'";
    case '\n': return "'\\n'";
    case '\r': return "'\\r'";
    case '\t': return "'\\t'";
    case 0: return "'\\0'";
    default: break;
    }
    if (c < 0x20 || (c >= 0x7F && c < 0xA0))
        return fmt::format("'\\u{{{:x}}}'", static_cast<std::uint32_t>(c));
    std::string out = "'";
    base::append_utf8(out, c);
    out.push_back('\'');
    return out;
}

std::string quoted_text(std::string_view text)
{
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

// The same characters that key_for_virtual_key makes from punctuation keys. One added here alone
// could be configured but would not match a pressed key.
constexpr std::string_view kPunctuation = "`-=[]\\;',./";

} // namespace

ModifierFamily modifier_family(Modifier m)
{
    if (m == Modifier::Fn)
        return ModifierFamily::Fn;
    // Relies on three modifiers per family in enumeration order: LeftAlt is 4 and RightAlt 5, and
    // both divided by 3 give 1, the Alt family.
    return static_cast<ModifierFamily>(static_cast<int>(m) / 3);
}

bool is_sideless(Modifier m)
{
    return m == Modifier::Ctrl || m == Modifier::Alt || m == Modifier::Shift || m == Modifier::Cmd;
}

// Not symmetric: a wanted Ctrl accepts Ctrl, LeftCtrl and RightCtrl, whereas a wanted LeftCtrl
// accepts LeftCtrl alone.
bool modifier_accepts(Modifier wanted, Modifier pressed)
{
    if (is_sideless(wanted))
        return modifier_family(wanted) == modifier_family(pressed);
    return wanted == pressed;
}

std::string_view modifier_name(Modifier m)
{
    return kModifierNames[static_cast<std::size_t>(m)];
}

std::optional<Modifier> Key::modifier() const
{
    if (m_kind != Kind::Mod)
        return std::nullopt;
    return static_cast<Modifier>(m_payload);
}

std::string_view hotkey_event_name(HotkeyEvent event)
{
    switch (event) {
    case HotkeyEvent::Start: return "Start";
    case HotkeyEvent::Lock: return "Lock";
    case HotkeyEvent::Stop: return "Stop";
    case HotkeyEvent::Cancel: return "Cancel";
    }
    return "?";
}

std::string_view hotkey_event_word(HotkeyEvent event)
{
    switch (event) {
    case HotkeyEvent::Start: return "start";
    case HotkeyEvent::Lock: return "lock";
    case HotkeyEvent::Stop: return "stop";
    case HotkeyEvent::Cancel: return "cancel";
    }
    return "?";
}

// The detail appears only for InvalidConfig and Backend; the other kinds have fixed texts and drop
// it.
std::string HotkeyError::compose_message(Kind kind, const std::string& detail)
{
    switch (kind) {
    case Kind::Unsupported: return "global hotkeys are not supported on this platform";
    case Kind::PermissionDenied: return "keyboard monitoring permission is missing";
    case Kind::InvalidConfig: return fmt::format("invalid hotkey config: {}", detail);
    case Kind::Timeout: return "no shortcut pressed in time";
    case Kind::CaptureCancelled: return "shortcut capture cancelled";
    case Kind::Backend: return fmt::format("keyboard hook error: {}", detail);
    }
    return {};
}

std::string HotkeyError::debug_form() const
{
    switch (m_kind) {
    case Kind::Unsupported: return "Unsupported";
    case Kind::PermissionDenied: return "PermissionDenied";
    case Kind::InvalidConfig: return fmt::format("InvalidConfig({})", quoted_text(m_detail));
    case Kind::Timeout: return "Timeout";
    case Kind::CaptureCancelled: return "CaptureCancelled";
    case Kind::Backend: return fmt::format("Backend({})", quoted_text(m_detail));
    }
    return {};
}

std::optional<Key> parse_key_name(std::string_view raw)
{
    std::string_view name = base::trim_unicode_white_space(raw);
    if (name.empty())
        return std::nullopt;

    auto first_char = base::decode_utf8(name);
    char32_t first = first_char.code_point;
    // A name of one code point is a character key and is settled here, so "f" is the letter F and
    // not the start of a function key.
    if (first_char.size == name.size()) {
        // Capitals match what key_for_virtual_key makes of letter codes, so a configured "k"
        // equals the pressed key K.
        if (first >= 'a' && first <= 'z')
            return Key::character(first - 'a' + 'A');
        if ((first >= 'A' && first <= 'Z') || (first >= '0' && first <= '9'))
            return Key::character(first);
        // The bound comes before the cast to char, which would keep just the low byte: U+012F
        // would become 0x2F and pass as a slash.
        if (first < 0x80 && kPunctuation.find(static_cast<char>(first)) != std::string_view::npos)
            return Key::character(first);
        return std::nullopt;
    }

    std::string lower = base::to_ascii_lowercase(name);
    if (lower.size() > 1 && lower[0] == 'f') {
        std::string_view digits = std::string_view(lower).substr(1);
        // std::from_chars does not accept a plus sign, so it is skipped here and "F+5" reads as
        // F5.
        if (digits.starts_with('+'))
            digits.remove_prefix(1);
        std::uint8_t number = 0;
        auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
        // The number must fill the rest of the name. F25 parses but is out of range and ends the
        // search, while F300 overflows the 8-bit value and falls through to the tables, which do
        // not know it either.
        if (!digits.empty() && error == std::errc() && end == digits.data() + digits.size()) {
            if (number >= 1 && number <= 24)
                return Key::function(number);
            return std::nullopt;
        }
    }
    for (const auto& alias : kShortAliases)
        if (lower == alias.name)
            return Key::named(alias.kind);
    for (const auto& named : kNamedKeys)
        if (lower == base::to_ascii_lowercase(named.name))
            return Key::named(named.kind);
    return std::nullopt;
}

std::optional<Modifier> parse_modifier_name(std::string_view raw)
{
    std::string lower = base::to_ascii_lowercase(base::trim_unicode_white_space(raw));
    // Removes separators anywhere in the name, so "Right Alt", "right-alt" and "right_alt" are the
    // same. parse_key_name does not do this, so "Page Up" is not a key name there.
    std::erase_if(lower, [](char c) { return c == ' ' || c == '-' || c == '_'; });
    if (lower.empty())
        return std::nullopt;
    for (const auto& alias : kModifierAliases)
        if (lower == alias.alias)
            return alias.modifier;
    return std::nullopt;
}

std::optional<std::string> key_name(const Key& key)
{
    switch (key.kind()) {
    case Key::Kind::Mod: return std::string(modifier_name(*key.modifier()));
    case Key::Kind::Char: {
        std::string text;
        base::append_utf8(text, key.payload());
        return text;
    }
    case Key::Kind::F: return fmt::format("F{}", key.payload());
    // An unmapped code has no name that parse_key_name could read back.
    case Key::Kind::Other: return std::nullopt;
    default: break;
    }
    for (const auto& named : kNamedKeys)
        if (named.kind == key.kind())
            return std::string(named.name);
    return std::nullopt;
}

std::optional<std::string> canonical_key_name(std::string_view name)
{
    // Parsing and naming again settles the spelling: "pgdn" becomes PageDown, "f05" becomes F5,
    // and an unknown name gives none.
    auto key = parse_key_name(name);
    return key ? key_name(*key) : std::nullopt;
}

std::optional<std::string> canonical_modifier_name(std::string_view name)
{
    auto modifier = parse_modifier_name(name);
    return modifier ? std::optional<std::string>(modifier_name(*modifier)) : std::nullopt;
}

bool keys_contain(std::span<const Key> keys, const Key& key)
{
    return std::find(keys.begin(), keys.end(), key) != keys.end();
}

std::string debug_form(const Key& key)
{
    switch (key.kind()) {
    case Key::Kind::Mod: return fmt::format("Mod({})", modifier_name(*key.modifier()));
    case Key::Kind::Char: return fmt::format("Char({})", quoted_char(key.payload()));
    case Key::Kind::F: return fmt::format("F({})", key.payload());
    case Key::Kind::Other: return fmt::format("Other({})", key.payload());
    // The remaining kinds are the named ones, for which key_name finds a table entry; without one
    // this would dereference an empty optional.
    default: return *key_name(key);
    }
}

std::string debug_form(const KeyInput& input)
{
    return fmt::format("KeyInput {{ key: {}, down: {}, injected: {} }}", debug_form(input.key), input.down,
                       input.injected);
}

std::string debug_form(std::span<const Key> keys)
{
    std::string out = "[";
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (i > 0)
            out += ", ";
        out += debug_form(keys[i]);
    }
    return out + "]";
}

std::string debug_form(const HotkeyTrigger& trigger)
{
    if (const auto* single = std::get_if<Modifier>(&trigger))
        return fmt::format("Modifier({})", modifier_name(*single));
    const auto& combo = std::get<ComboTrigger>(trigger);
    std::string mods;
    for (std::size_t i = 0; i < combo.mods.size(); ++i) {
        if (i > 0)
            mods += ", ";
        mods += modifier_name(combo.mods[i]);
    }
    // The key is still the text as configured, not a parsed Key, so it is quoted and may be a name
    // that parse_key_name would refuse.
    return fmt::format("Combo {{ mods: [{}], key: {} }}", mods, quoted_text(combo.key));
}

} // namespace tobrin::hotkeys
