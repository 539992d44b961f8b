/*
 * Turns a settings record into compact JSON text or into a value tree. Two parallel overload sets,
 * write_value and to_value, recurse over scalars, optionals, vectors and records, with
 * for_each_field supplying the members. A member of a new type needs an overload in both sets.
 * Triggers leave the record path for their own functions, because their "kind" tag is not a
 * member. The text functions append to the caller's string and do not clear it.
 */
#include "app/settings/ui_settings_json.h"

#include "app/settings/ui_settings_fields.h"

#include <fmt/format.h>

#include <cmath>
#include <string_view>
#include <type_traits>
#include <vector>

namespace tobrin::app {

namespace ui_fields {

void append_json_string(std::string& out, std::string_view text)
{
    out.push_back('"');
    for (char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\f': out += "\\f"; break;
        case '\r': out += "\\r"; break;
        default:
            if (static_cast<unsigned char>(c) < 0x20)
                fmt::format_to(std::back_inserter(out), "\\u{:04x}", static_cast<unsigned char>(c));
            else
                out.push_back(c);
        }
    }
    out.push_back('"');
}

} // namespace ui_fields

namespace {

using namespace ui_fields;
using nlohmann::json;

// ---- Text form

// The shortest digits that read back as the same float, always with a point or an
// exponent so that a reader takes it for a floating-point number.
void append_float(std::string& out, float value)
{
    // JSON has no literal for infinity or NaN, and fmt would print "inf" or "nan", which no reader
    // accepts.
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    // Formatted as a float, not widened to double first, so 0.8f gives "0.8" and not
    // "0.800000011920929".
    auto text = fmt::format("{}", value);
    // 1.0f is formatted as "1" and becomes "1.0"; "0.8" and "1e+20" already show what they are.
    if (text.find_first_of(".e") == std::string::npos)
        text += ".0";
    out += text;
}

void write_value(std::string& out, bool value)
{
    out += value ? "true" : "false";
}
void write_value(std::string& out, std::uint32_t value)
{
    fmt::format_to(std::back_inserter(out), "{}", value);
}
void write_value(std::string& out, std::uint64_t value)
{
    fmt::format_to(std::back_inserter(out), "{}", value);
}
void write_value(std::string& out, float value)
{
    append_float(out, value);
}
void write_value(std::string& out, const std::string& value)
{
    append_json_string(out, value);
}
void write_value(std::string& out, const UiTrigger& value)
{
    write_ui_trigger_json(value, out);
}

// Declared ahead of its definition because the optional, vector and field templates below call it
// for nested records, such as the profiles inside the settings.
template<Record R>
void write_value(std::string& out, const R& record);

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

// Writes the members without the braces. Pass first as false when the object already holds
// something, as after a trigger's tag; the first member then gets its comma too.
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

json to_value(bool value)
{
    return value;
}
json to_value(std::uint32_t value)
{
    return static_cast<std::uint64_t>(value);
}
json to_value(std::uint64_t value)
{
    return value;
}
json to_value(float value)
{
    // Widening to double is exact but shows more digits: 0.8f is held as 0.800000011920929 here,
    // while the text form writes 0.8.
    return std::isfinite(value) ? json(static_cast<double>(value)) : json(nullptr);
}
json to_value(const std::string& value)
{
    return value;
}
json to_value(const UiTrigger& value)
{
    return ui_trigger_to_value(value);
}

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
    // Starts as an array, since a default json is null and an empty list would then stay null
    // instead of [].
    auto array = json::array();
    for (const auto& value : values)
        array.push_back(to_value(value));
    return array;
}

template<Record R>
json to_value(const R& record)
{
    // An empty object rather than null, for the same reason. nlohmann::json sorts its keys, so the
    // record's order is lost here and kept only in the text form.
    auto object = json::object();
    for_each_field(record,
                   [&](std::string_view name, const auto& field) { object[std::string(name)] = to_value(field); });
    return object;
}

} // namespace

// For a single LeftAlt the steps give {"kind": then "modifier" then ,"key":"LeftAlt" and the
// closing brace.
void write_ui_trigger_json(const UiTrigger& trigger, std::string& out)
{
    out += "{\"kind\":";
    std::visit(
        [&](const auto& keys) {
            using Keys = std::remove_cvref_t<decltype(keys)>;
            append_json_string(out, std::is_same_v<Keys, UiTrigger::Modifier> ? "modifier" : "combo");
            write_fields(out, keys, false);
        },
        trigger.keys);
    out.push_back('}');
}

void write_ui_settings_json(const UiSettings& settings, std::string& out)
{
    write_value(out, settings);
}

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
            // The variant is a Record, so this yields its members as an object, to which the tag
            // is then added.
            auto object = to_value(keys);
            object["kind"] = std::is_same_v<Keys, UiTrigger::Modifier> ? "modifier" : "combo";
            return object;
        },
        trigger.keys);
}

nlohmann::json ui_settings_to_value(const UiSettings& settings)
{
    return to_value(settings);
}

} // namespace tobrin::app
