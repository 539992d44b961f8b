/*
 * Turns the page's settings into JSON and back: as text appended to a string, as a JSON tree, and
 * as records read from a tree. Each record has one member list, for_each_field, and the writers
 * and readers are overloads that call each other along it down to single numbers and strings. A
 * trigger is a tagged variant and takes a detour through the public trigger functions, which
 * return to the same record code for the members after the tag. Reading stops at the first error
 * and hands back a message instead of a partly filled record.
 */
#include "app/ui_settings_json.h"

#include <fmt/format.h>

#include <cmath>
#include <concepts>
#include <limits>
#include <string_view>
#include <type_traits>
#include <vector>

namespace tobrin::app {

namespace {

using nlohmann::json;
using Error = UiSettingsError;
using Outcome = std::expected<void, Error>;

// ---- The records' members, in the order the page receives them. One list per record
// serves the text writer, the value form and both reading forms, so they cannot drift.

template<class R, class F>
    requires std::same_as<std::remove_const_t<R>, UiSettings>
void for_each_field(R& r, F&& f)
{
    // The position in this list is also the member's position in the array form, and the names are
    // the exact keys written and looked up. A new member needs a line here and a new count in
    // RecordNames; the generic readers and writers then pick it up by themselves.
    f("schemaVersion", r.schema_version);
    f("shortcut", r.shortcut);
    f("activationMode", r.activation_mode);
    f("profiles", r.profiles);
    f("pasteLastShortcut", r.paste_last_shortcut);
    f("holdDelayMs", r.hold_delay_ms);
    f("lockKey", r.lock_key);
    f("cancelKey", r.cancel_key);
    f("microphoneId", r.microphone_id);
    f("otherAudio", r.other_audio);
    f("keepMicReady", r.keep_mic_ready);
    f("soundsEnabled", r.sounds_enabled);
    f("soundVolume", r.sound_volume);
    f("customSounds", r.custom_sounds);
    f("spokenLanguages", r.spoken_languages);
    f("translateToEnglish", r.translate_to_english);
    f("engineMode", r.engine_mode);
    f("modelId", r.model_id);
    f("useGpu", r.use_gpu);
    f("accelerator", r.accelerator);
    f("chineseScript", r.chinese_script);
    f("modelIdleUnloadMin", r.model_idle_unload_min);
    f("insertMode", r.insert_mode);
    f("trailingSpace", r.trailing_space);
    f("autoSubmit", r.auto_submit);
    f("pasteKey", r.paste_key);
    f("afterCommandEnabled", r.after_command_enabled);
    f("afterCommand", r.after_command);
    f("overlayPosition", r.overlay_position);
    f("overlayStyle", r.overlay_style);
    f("theme", r.theme);
    f("uiLanguage", r.ui_language);
    f("startAtLogin", r.start_at_login);
    f("startHidden", r.start_hidden);
    f("showTrayIcon", r.show_tray_icon);
    f("checkUpdates", r.check_updates);
    f("historyLimit", r.history_limit);
    f("keepAudio", r.keep_audio);
    f("customWords", r.custom_words);
    f("replacements", r.replacements);
    f("snippets", r.snippets);
    f("removeFillers", r.remove_fillers);
    f("cleanup", r.cleanup);
    f("geminiModel", r.gemini_model);
    f("onboardingDone", r.onboarding_done);
    f("debugMode", r.debug_mode);
    f("lastSeenVersion", r.last_seen_version);
}

// The constraint strips const, so one list serves the writers, which pass a const record, and the
// readers, which pass one to fill. It also keeps the overloads apart, since each accepts exactly
// one record type.
template<class R, class F>
    requires std::same_as<std::remove_const_t<R>, UiProfile>
void for_each_field(R& r, F&& f)
{
    f("name", r.name);
    f("shortcut", r.shortcut);
    f("spokenLanguages", r.spoken_languages);
    f("engineMode", r.engine_mode);
    f("modelId", r.model_id);
    f("cleanupPromptId", r.cleanup_prompt_id);
}

template<class R, class F>
    requires std::same_as<std::remove_const_t<R>, UiCustomSounds>
void for_each_field(R& r, F&& f)
{
    f("start", r.start);
    f("stop", r.stop);
    f("cancel", r.cancel);
}

template<class R, class F>
    requires std::same_as<std::remove_const_t<R>, UiReplacement>
void for_each_field(R& r, F&& f)
{
    f("from", r.from);
    f("to", r.to);
}

template<class R, class F>
    requires std::same_as<std::remove_const_t<R>, UiSnippet>
void for_each_field(R& r, F&& f)
{
    f("trigger", r.trigger);
    f("text", r.text);
}

template<class R, class F>
    requires std::same_as<std::remove_const_t<R>, UiCleanup>
void for_each_field(R& r, F&& f)
{
    f("enabled", r.enabled);
    f("provider", r.provider);
    f("model", r.model);
    f("baseUrl", r.base_url);
    f("activePromptId", r.active_prompt_id);
    f("prompts", r.prompts);
}

template<class R, class F>
    requires std::same_as<std::remove_const_t<R>, UiPrompt>
void for_each_field(R& r, F&& f)
{
    f("id", r.id);
    f("name", r.name);
    f("prompt", r.prompt);
}

// The trigger's variants after the tag.
template<class R, class F>
    requires std::same_as<std::remove_const_t<R>, UiTrigger::Modifier>
void for_each_field(R& r, F&& f)
{
    f("key", r.key);
}

template<class R, class F>
    requires std::same_as<std::remove_const_t<R>, UiTrigger::Combo>
void for_each_field(R& r, F&& f)
{
    f("mods", r.mods);
    f("key", r.key);
}

// What a reader names when a record has the wrong JSON type or an array of the wrong
// length.
template<class R>
struct RecordNames;
template<>
struct RecordNames<UiSettings> {
    static constexpr std::string_view type = "struct UiSettings";
    // The count is written by hand and has to equal the number of calls in the record's list, 47
    // here. It only feeds the message: the length check itself counts the list.
    static constexpr std::string_view array = "struct UiSettings with 47 elements";
};
template<>
struct RecordNames<UiProfile> {
    static constexpr std::string_view type = "struct UiProfile";
    static constexpr std::string_view array = "struct UiProfile with 6 elements";
};
template<>
struct RecordNames<UiCustomSounds> {
    static constexpr std::string_view type = "struct UiCustomSounds";
    static constexpr std::string_view array = "struct UiCustomSounds with 3 elements";
};
template<>
struct RecordNames<UiReplacement> {
    static constexpr std::string_view type = "struct UiReplacement";
    static constexpr std::string_view array = "struct UiReplacement with 2 elements";
};
template<>
struct RecordNames<UiSnippet> {
    static constexpr std::string_view type = "struct UiSnippet";
    static constexpr std::string_view array = "struct UiSnippet with 2 elements";
};
template<>
struct RecordNames<UiCleanup> {
    static constexpr std::string_view type = "struct UiCleanup";
    static constexpr std::string_view array = "struct UiCleanup with 6 elements";
};
template<>
struct RecordNames<UiPrompt> {
    static constexpr std::string_view type = "struct UiPrompt";
    static constexpr std::string_view array = "struct UiPrompt with 3 elements";
};
template<>
struct RecordNames<UiTrigger::Modifier> {
    static constexpr std::string_view type = "struct variant UiTrigger::Modifier";
    static constexpr std::string_view array = "struct variant UiTrigger::Modifier with 1 element";
};
template<>
struct RecordNames<UiTrigger::Combo> {
    static constexpr std::string_view type = "struct variant UiTrigger::Combo";
    static constexpr std::string_view array = "struct variant UiTrigger::Combo with 2 elements";
};

// A type is a record exactly when RecordNames is specialised for it, because the primary template
// is only declared. UiTrigger has no specialisation, so it takes the overloads written for it and
// not the generic record ones.
template<class T>
concept Record = requires { RecordNames<T>::type; };

// Decides which members an object may leave out: read_object_fields accepts the absence of an
// optional one and reports that of the others.
template<class T>
struct IsOptional : std::false_type {};
template<class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template<class T>
struct IsVector : std::false_type {};
template<class T>
struct IsVector<std::vector<T>> : std::true_type {};

// ---- Text form

void append_json_string(std::string& out, std::string_view text)
{
    out.push_back('"');
    for (char c : text) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20)
                fmt::format_to(std::back_inserter(out), "\\u{:04x}", static_cast<unsigned char>(c));
            else
                out.push_back(c);
        }
    }
    out.push_back('"');
}

// The shortest digits that read back as the same float, always with a point or an
// exponent so that a reader takes it for a floating-point number.
void append_float(std::string& out, float value)
{
    // JSON has no spelling for infinity or NaN, so both become null.
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    // 1.0 is formatted as "1" and becomes "1.0"; "0.5" has its point already, and "1e+20" must be
    // left alone, since digits added behind an exponent would change or break the number.
    auto text = fmt::format("{}", value);
    if (text.find_first_of(".e") == std::string::npos)
        text += ".0";
    out += text;
}

void write_value(std::string& out, bool value) { out += value ? "true" : "false"; }
void write_value(std::string& out, std::uint32_t value) { fmt::format_to(std::back_inserter(out), "{}", value); }
void write_value(std::string& out, std::uint64_t value) { fmt::format_to(std::back_inserter(out), "{}", value); }
void write_value(std::string& out, float value) { append_float(out, value); }
void write_value(std::string& out, const std::string& value) { append_json_string(out, value); }
void write_value(std::string& out, const UiTrigger& value) { write_ui_trigger_json(value, out); }

// Declared ahead of its body because the templates for optionals and vectors below call it for
// records, and the record body in turn calls them.
template<Record R>
void write_value(std::string& out, const R& record);

// An empty optional is written as null and not left out, so the page receives the full set of
// members.
template<class T>
void write_value(std::string& out, const std::optional<T>& value)
{
    if (value)
        write_value(out, *value);
    else
        out += "null";
}

template<class T>
void write_value(std::string& out, const std::vector<T>& values)
{
    out.push_back('[');
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i != 0)
            out.push_back(',');
        write_value(out, values[i]);
    }
    out.push_back(']');
}

// `first` says whether the object is still empty. A record starts with true; a trigger has already
// written its tag and passes false, so that its first member gets a comma too.
template<class R>
void write_fields(std::string& out, const R& record, bool first)
{
    for_each_field(record, [&](std::string_view name, const auto& field) {
        if (!first)
            out.push_back(',');
        first = false;
        append_json_string(out, name);
        out.push_back(':');
        write_value(out, field);
    });
}

template<Record R>
void write_value(std::string& out, const R& record)
{
    out.push_back('{');
    write_fields(out, record, true);
    out.push_back('}');
}

// ---- Value form

json to_value(bool value) { return value; }
json to_value(std::uint32_t value) { return static_cast<std::uint64_t>(value); }
json to_value(std::uint64_t value) { return value; }
// Widening keeps the float's exact value, so 0.1 held as a float appears in the tree as about
// 0.10000000149, while the text form writes the short "0.1".
json to_value(float value) { return std::isfinite(value) ? json(static_cast<double>(value)) : json(nullptr); }
json to_value(const std::string& value) { return value; }
json to_value(const UiTrigger& value) { return ui_trigger_to_value(value); }

template<Record R>
json to_value(const R& record);

template<class T>
json to_value(const std::optional<T>& value)
{
    return value ? to_value(*value) : json(nullptr);
}

template<class T>
json to_value(const std::vector<T>& values)
{
    auto array = json::array();
    for (const auto& value : values)
        array.push_back(to_value(value));
    return array;
}

template<Record R>
json to_value(const R& record)
{
    auto object = json::object();
    // The tree sorts its members by name, so the list's order is lost here; only the text form
    // keeps it.
    for_each_field(record, [&](std::string_view name, const auto& field) { object[std::string(name)] = to_value(field); });
    return object;
}

// ---- Reading

// How a found value is described in a message: null, boolean `true`, integer `5`,
// floating point `1.5`, string "x", sequence, map.
std::string describe(const json& value)
{
    switch (value.type()) {
    case json::value_t::null:
        return "null";
    case json::value_t::boolean:
        return fmt::format("boolean `{}`", value.get<bool>());
    case json::value_t::number_unsigned:
        return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case json::value_t::number_integer:
        return fmt::format("integer `{}`", value.get<std::int64_t>());
    case json::value_t::number_float: {
        auto text = fmt::format("{}", value.get<double>());
        // 2.0 is formatted as "2" and gets ".0", so that the message cannot be taken for one about
        // an integer. The "e" spots an exponent, "n" and "i" spot "nan" and "inf", which stay as
        // they are.
        if (text.find_first_of(".eni") == std::string::npos)
            text += ".0";
        return fmt::format("floating point `{}`", text);
    }
    case json::value_t::string: {
        std::string quoted;
        // Quoted with the text writer's escapes, so a line feed or a quote in the found string
        // cannot break up the message.
        append_json_string(quoted, value.get_ref<const std::string&>());
        return fmt::format("string {}", quoted);
    }
    case json::value_t::array:
        return "sequence";
    case json::value_t::object:
        return "map";
    default:
        return "value";
    }
}

Error json_error(std::string message) { return Error(Error::Kind::Json, std::move(message)); }

// For a value of the wrong JSON type; invalid_value is for the right type outside its range. Read
// as a u32, 5.0 gives "invalid type: floating point `5.0`, expected u32" and -1 gives "invalid
// value: integer `-1`, expected u32".
Error invalid_type(const json& found, std::string_view expected)
{
    return json_error(fmt::format("invalid type: {}, expected {}", describe(found), expected));
}

Error invalid_value(const json& found, std::string_view expected)
{
    return json_error(fmt::format("invalid value: {}, expected {}", describe(found), expected));
}

Error invalid_length(std::size_t length, std::string_view expected)
{
    return json_error(fmt::format("invalid length {}, expected {}", length, expected));
}

Error missing_field(std::string_view name) { return json_error(fmt::format("missing field `{}`", name)); }
Error duplicate_field(std::string_view name) { return json_error(fmt::format("duplicate field `{}`", name)); }

constexpr std::string_view kFewerElements = "fewer elements in array";

// An integer of either sign kind within [0, max]; a float is the wrong type even when
// whole, a negative integer or one beyond the width the wrong value.
std::expected<std::uint64_t, Error> read_unsigned(const json& value, std::uint64_t max, std::string_view expected)
{
    // Asked first, because is_number_integer is true for unsigned numbers as well.
    if (value.is_number_unsigned()) {
        auto number = value.get<std::uint64_t>();
        if (number > max)
            return std::unexpected(invalid_value(value, expected));
        return number;
    }
    // A tree built in code can hold a positive number as signed, so the signed kind alone is no
    // reason to refuse. The sign is tested before the cast, which would turn -1 into the largest
    // 64-bit value and let it pass as a u64.
    if (value.is_number_integer()) {
        auto number = value.get<std::int64_t>();
        if (number < 0 || static_cast<std::uint64_t>(number) > max)
            return std::unexpected(invalid_value(value, expected));
        return static_cast<std::uint64_t>(number);
    }
    return std::unexpected(invalid_type(value, expected));
}

// The nearest float; a number beyond its range becomes an infinity of its sign.
float narrow_to_f32(double value)
{
    // Halfway between the largest float and the next power of two: from here on the
    // nearest float is infinity (ties go to the even mantissa, which is infinity's).
    constexpr double kOverflow = 0x1.ffffffp127;
    if (std::isfinite(value) && std::fabs(value) >= kOverflow)
        return value > 0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
    // Values between the largest float and the halfway point still round down to the largest
    // float. They are settled here because the language does not define the cast for a double
    // outside the float range; the cast below sees only values within it, infinities and NaN.
    if (std::isfinite(value) && std::fabs(value) > std::numeric_limits<float>::max())
        return value > 0 ? std::numeric_limits<float>::max() : std::numeric_limits<float>::lowest();
    return static_cast<float>(value);
}

Outcome read_value(const json& value, bool& out)
{
    if (!value.is_boolean())
        return std::unexpected(invalid_type(value, "a boolean"));
    out = value.get<bool>();
    return {};
}

Outcome read_value(const json& value, std::uint32_t& out)
{
    auto number = read_unsigned(value, std::numeric_limits<std::uint32_t>::max(), "u32");
    if (!number)
        return std::unexpected(number.error());
    out = static_cast<std::uint32_t>(*number);
    return {};
}

Outcome read_value(const json& value, std::uint64_t& out)
{
    auto number = read_unsigned(value, std::numeric_limits<std::uint64_t>::max(), "u64");
    if (!number)
        return std::unexpected(number.error());
    out = *number;
    return {};
}

Outcome read_value(const json& value, float& out)
{
    // Whole numbers are taken for a float, so 1 and 1.0 read the same. The unsigned kind comes
    // first because the signed test would match it too and fetch a very large number as a negative
    // one.
    if (value.is_number_unsigned())
        out = static_cast<float>(value.get<std::uint64_t>());
    else if (value.is_number_integer())
        out = static_cast<float>(value.get<std::int64_t>());
    else if (value.is_number_float())
        out = narrow_to_f32(value.get<double>());
    else
        return std::unexpected(invalid_type(value, "f32"));
    return {};
}

Outcome read_value(const json& value, std::string& out)
{
    if (!value.is_string())
        return std::unexpected(invalid_type(value, "a string"));
    out = value.get<std::string>();
    return {};
}

Outcome read_value(const json& value, UiTrigger& out)
{
    // The trigger's own decoder reads the tag and chooses the variant; its error is passed on
    // unchanged.
    auto trigger = decode_ui_trigger(value);
    if (!trigger)
        return std::unexpected(trigger.error());
    out = std::move(*trigger);
    return {};
}

template<Record R>
Outcome read_value(const json& value, R& out);

template<class T>
Outcome read_value(const json& value, std::optional<T>& out)
{
    if (value.is_null()) {
        out.reset();
        return {};
    }
    // Read into a fresh value first, so that `out` keeps what it held when the inner read fails.
    T inner {};
    if (auto read = read_value(value, inner); !read)
        return read;
    out = std::move(inner);
    return {};
}

template<class T>
Outcome read_value(const json& value, std::vector<T>& out)
{
    if (!value.is_array())
        return std::unexpected(invalid_type(value, "a sequence"));
    // The old content is replaced, not extended. A bad element ends the read with the ones before
    // it already in `out`, so a caller has to drop `out` on an error, as read_as does.
    out.clear();
    out.reserve(value.size());
    for (const auto& element : value) {
        T item {};
        if (auto read = read_value(element, item); !read)
            return read;
        out.push_back(std::move(item));
    }
    return {};
}

// Counts by walking the list over a default-built record, so the number follows the list without a
// constant to maintain.
template<class R>
std::size_t field_count()
{
    std::size_t count = 0;
    R probe {};
    for_each_field(probe, [&](std::string_view, auto&) { ++count; });
    return count;
}

// The members of an object, skipping `skip` (the trigger's tag). Entries come in
// ascending byte order of their names, which is how the tree holds them.
template<class R>
Outcome read_object_fields(const json& object, R& out, std::string_view skip = {})
{
    // One flag per member in list order; `index` runs in step with it in both walks below.
    std::vector<bool> seen(field_count<R>(), false);
    for (auto entry = object.begin(); entry != object.end(); ++entry) {
        const std::string& key = entry.key();
        if (!skip.empty() && key == skip)
            continue;
        Outcome outcome;
        std::size_t index = 0;
        bool matched = false;
        // Tries the names one after the other. A key that matches none leaves `outcome` a success,
        // so unknown members are ignored.
        for_each_field(out, [&](std::string_view name, auto& field) {
            if (!matched && name == key) {
                matched = true;
                if (seen[index])
                    outcome = std::unexpected(duplicate_field(name));
                else {
                    seen[index] = true;
                    outcome = read_value(entry.value(), field);
                }
            }
            ++index;
        });
        // The first failure wins, and the keys come sorted: a bad "cancelKey" is reported before a
        // bad "theme", wherever the two stood in the page's text. Absent members are looked for
        // only once the present ones have been read.
        if (!outcome)
            return outcome;
    }
    // Tests true as long as nothing is missing, so only the first absent member in list order is
    // recorded. An absent optional keeps the value that `out` came in with.
    Outcome missing;
    std::size_t index = 0;
    for_each_field(out, [&](std::string_view name, auto& field) {
        using Field = std::remove_cvref_t<decltype(field)>;
        if (missing && !seen[index] && !IsOptional<Field>::value)
            missing = std::unexpected(missing_field(name));
        ++index;
    });
    return missing;
}

// The record's values in its order, starting at `first` of the array.
template<class R>
Outcome read_array_fields(const json& array, R& out, std::size_t first = 0)
{
    // `first` must not exceed the array's size, or the subtraction would wrap around.
    // decode_ui_trigger sees to that by refusing an empty array before it passes 1.
    const std::size_t length = array.size() - first;
    Outcome outcome;
    std::size_t index = 0;
    for_each_field(out, [&](std::string_view, auto& field) {
        // The elements are read before the length is judged, so a bad element is reported even in
        // an array of the wrong length. After an error the walk goes on only to count the members.
        if (outcome && index < length)
            outcome = read_value(array[first + index], field);
        ++index;
    });
    if (!outcome)
        return outcome;
    const std::size_t wanted = index;
    // An array has to be complete: an optional member cannot be left off as in an object, but must
    // stand there as null. A trigger given as ["combo"] leaves 0 values for 2 members and reports
    // "invalid length 0, expected struct variant UiTrigger::Combo with 2 elements".
    if (length < wanted)
        return std::unexpected(invalid_length(length, RecordNames<R>::array));
    // A modifier with two values behind its tag has one too many and, if the first one reads well,
    // reports "invalid length 2, expected fewer elements in array".
    if (length > wanted)
        return std::unexpected(invalid_length(length, kFewerElements));
    return {};
}

// Nested records may come in either shape: a replacement can be an object with "from" and "to", or
// an array of those two values in that order.
template<Record R>
Outcome read_value(const json& value, R& out)
{
    if (value.is_object())
        return read_object_fields(value, out);
    if (value.is_array())
        return read_array_fields(value, out);
    return std::unexpected(invalid_type(value, RecordNames<R>::type));
}

// Fills a default-built T and gives it out only after the whole read succeeded, so a half-filled
// value does not reach the caller.
template<class T>
std::expected<T, Error> read_as(const json& value)
{
    T out {};
    if (auto read = read_value(value, out); !read)
        return std::unexpected(read.error());
    return out;
}

// `value` is the whole trigger, tag included, and is known to be an object or an array by now. In
// an object "kind" is passed over by name; an array is read from the element after the tag.
template<class Variant>
std::expected<UiTrigger, Error> read_trigger_variant(const json& value, std::size_t first_in_array)
{
    Variant variant {};
    auto read = value.is_object() ? read_object_fields(value, variant, "kind") : read_array_fields(value, variant, first_in_array);
    if (!read)
        return std::unexpected(read.error());
    return UiTrigger { std::move(variant) };
}

} // namespace

void write_ui_trigger_json(const UiTrigger& trigger, std::string& out)
{
    out += "{\"kind\":";
    std::visit(
        [&](const auto& keys) {
            using Keys = std::remove_cvref_t<decltype(keys)>;
            // An alternative other than Modifier is written as "combo". A third one would need its
            // own word here, in ui_trigger_to_value and in decode_ui_trigger.
            append_json_string(out, std::is_same_v<Keys, UiTrigger::Modifier> ? "modifier" : "combo");
            write_fields(out, keys, false);
        },
        trigger.keys);
    out.push_back('}');
}

// Appends to `out` without clearing it, so a caller can build a larger text around the settings.
void write_ui_settings_json(const UiSettings& settings, std::string& out) { write_value(out, settings); }

std::string ui_settings_json(const UiSettings& settings)
{
    std::string out;
    write_ui_settings_json(settings, out);
    return out;
}

nlohmann::json ui_trigger_to_value(const UiTrigger& trigger)
{
    return std::visit(
        [](const auto& keys) {
            using Keys = std::remove_cvref_t<decltype(keys)>;
            // Both alternatives are records, so the generic form builds their members. The tag can
            // be added afterwards because position means nothing in the sorted tree.
            auto object = to_value(keys);
            object["kind"] = std::is_same_v<Keys, UiTrigger::Modifier> ? "modifier" : "combo";
            return object;
        },
        trigger.keys);
}

nlohmann::json ui_settings_to_value(const UiSettings& settings) { return to_value(settings); }

std::expected<UiSettings, UiSettingsError> decode_ui_settings(const nlohmann::json& object)
{
    // The settings as a whole must be an object. The array form that nested records allow is
    // refused here, which is why this does not go through read_as.
    if (!object.is_object())
        return std::unexpected(invalid_type(object, RecordNames<UiSettings>::type));
    UiSettings settings;
    if (auto read = read_object_fields(object, settings); !read)
        return std::unexpected(read.error());
    return settings;
}

std::expected<UiTrigger, UiSettingsError> decode_ui_trigger(const nlohmann::json& value)
{
    // Points into `value` and makes no copy. It stays null for an object without "kind" and for an
    // empty array, and both are then reported as a missing field `kind`.
    const json* tag = nullptr;
    std::size_t first_in_array = 0;
    if (value.is_object()) {
        auto found = value.find("kind");
        if (found != value.end())
            tag = &*found;
    } else if (value.is_array()) {
        if (!value.empty())
            tag = &value[0];
        first_in_array = 1;
    } else {
        return std::unexpected(invalid_type(value, "internally tagged enum UiTrigger"));
    }
    if (tag == nullptr)
        return std::unexpected(missing_field("kind"));
    if (!tag->is_string())
        return std::unexpected(invalid_type(*tag, "variant identifier"));
    const auto& word = tag->get_ref<const std::string&>();
    // The word is compared exactly, so "Modifier" with a capital ends as an unknown variant.
    if (word == "modifier")
        return read_trigger_variant<UiTrigger::Modifier>(value, first_in_array);
    if (word == "combo")
        return read_trigger_variant<UiTrigger::Combo>(value, first_in_array);
    return std::unexpected(json_error(fmt::format("unknown variant `{}`, expected `modifier` or `combo`", word)));
}

// This and the decoders below read one group of the settings on its own, by the same rules that
// apply to it inside the whole. In a list a single bad entry refuses all of it.
std::expected<std::vector<UiProfile>, UiSettingsError> decode_ui_profiles(const nlohmann::json& value)
{
    return read_as<std::vector<UiProfile>>(value);
}

std::expected<UiCustomSounds, UiSettingsError> decode_ui_custom_sounds(const nlohmann::json& value)
{
    return read_as<UiCustomSounds>(value);
}

std::expected<std::vector<UiReplacement>, UiSettingsError> decode_ui_replacements(const nlohmann::json& value)
{
    return read_as<std::vector<UiReplacement>>(value);
}

std::expected<std::vector<UiSnippet>, UiSettingsError> decode_ui_snippets(const nlohmann::json& value)
{
    return read_as<std::vector<UiSnippet>>(value);
}

std::expected<UiCleanup, UiSettingsError> decode_ui_cleanup(const nlohmann::json& value)
{
    return read_as<UiCleanup>(value);
}

std::expected<std::vector<UiPrompt>, UiSettingsError> decode_ui_prompts(const nlohmann::json& value)
{
    return read_as<std::vector<UiPrompt>>(value);
}

} // namespace tobrin::app
