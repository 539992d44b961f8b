/*
 * Turns JSON from the settings page into typed records, or into one error that describes the first
 * fault met. The public decoders choose a target type, and the read_value overloads recurse
 * through lists, optionals, triggers and records. Records are walked with for_each_field, which
 * supplies the member names, the order of the array form and the order in which missing members
 * are reported. Results are built in a local and handed out only after a full read, so a caller
 * never gets a half-read record. Apart from a trigger's tag, texts are accepted whatever word they
 * hold.
 */
#include "app/settings/ui_settings_fields.h"
#include "app/settings/ui_settings_json.h"

#include <fmt/format.h>

#include <cmath>
#include <limits>
#include <string_view>
#include <type_traits>
#include <vector>

namespace tobrin::app {

// Supplies the "found" half of the error messages. Scalars are shown with their value, arrays and
// objects only by kind, so a large nested value can't swell the message.
std::string describe_json_value(const nlohmann::json& value)
{
    switch (value.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>());
    // Kept apart from the signed case, since a number above the signed 64-bit maximum would come
    // out negative if read as signed.
    case nlohmann::json::value_t::number_unsigned: return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case nlohmann::json::value_t::number_integer: return fmt::format("integer `{}`", value.get<std::int64_t>());
    case nlohmann::json::value_t::number_float: {
        auto text = fmt::format("{}", value.get<double>());
        // A whole double is formatted without a fraction, so 100.0 gives "100" and would look like
        // an integer in the message; the suffix restores "100.0". A dot, an exponent or the
        // letters of inf and nan show that the text needs none, so 1.8446744073709552e+19 stays as
        // it is.
        if (text.find_first_of(".eni") == std::string::npos)
            text += ".0";
        return fmt::format("floating point `{}`", text);
    }
    case nlohmann::json::value_t::string: {
        std::string quoted;
        // Appends the text already escaped and in quotes, which is why the format below adds none.
        ui_fields::append_json_string(quoted, value.get_ref<const std::string&>());
        return fmt::format("string {}", quoted);
    }
    case nlohmann::json::value_t::array: return "sequence";
    case nlohmann::json::value_t::object: return "map";
    // Reached only for the library's binary and discarded kinds.
    default: return "value";
    }
}

namespace {

using namespace ui_fields;
using nlohmann::json;
using Error = UiSettingsError;
using DecodeOutcome = std::expected<void, Error>;

// The other error helpers all build on this one, so each refusal from these decoders has the kind
// Json.
Error json_error(std::string message)
{
    return Error(UiSettingsErrorKind::Json, std::move(message));
}

Error invalid_type(const json& found, std::string_view expected)
{
    return json_error(fmt::format("invalid type: {}, expected {}", describe_json_value(found), expected));
}

Error invalid_value(const json& found, std::string_view expected)
{
    return json_error(fmt::format("invalid value: {}, expected {}", describe_json_value(found), expected));
}

Error invalid_length(std::size_t length, std::string_view expected)
{
    return json_error(fmt::format("invalid length {}, expected {}", length, expected));
}

Error missing_field(std::string_view name)
{
    return json_error(fmt::format("missing field `{}`", name));
}
Error duplicate_field(std::string_view name)
{
    return json_error(fmt::format("duplicate field `{}`", name));
}

constexpr std::string_view kFewerElements = "fewer elements in array";

// An integer of either sign kind within [0, max]; a float is the wrong type even when
// whole, a negative integer or one beyond the width the wrong value.
std::expected<std::uint64_t, Error> read_unsigned(const json& value, std::uint64_t max, std::string_view expected)
{
    // The unsigned test must come first, because is_number_integer is also true for unsigned
    // values. Both kinds are needed: a parsed 600 is stored as unsigned, while one built from a
    // C++ int is signed.
    if (value.is_number_unsigned()) {
        auto number = value.get<std::uint64_t>();
        if (number > max)
            return std::unexpected(invalid_value(value, expected));
        return number;
    }
    if (value.is_number_integer()) {
        auto number = value.get<std::int64_t>();
        // The sign is checked before the cast; otherwise -1 would turn into 2^64 - 1 and pass as a
        // valid u64.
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
    // The range is handled before the cast because converting a double outside the float's range
    // is undefined. 1e39 leaves here as infinity.
    if (std::isfinite(value) && std::fabs(value) >= kOverflow)
        return value > 0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
    // Between the largest float and the halfway mark the nearest float is the largest one, so the
    // value is pulled back to it.
    if (std::isfinite(value) && std::fabs(value) > std::numeric_limits<float>::max())
        return value > 0 ? std::numeric_limits<float>::max() : std::numeric_limits<float>::lowest();
    return static_cast<float>(value);
}

DecodeOutcome read_value(const json& value, bool& out)
{
    if (!value.is_boolean())
        return std::unexpected(invalid_type(value, "a boolean"));
    out = value.get<bool>();
    return {};
}

// The cast can't lose anything, since read_unsigned has already refused numbers above the 32-bit
// maximum.
DecodeOutcome read_value(const json& value, std::uint32_t& out)
{
    auto number = read_unsigned(value, std::numeric_limits<std::uint32_t>::max(), "u32");
    if (!number)
        return std::unexpected(number.error());
    out = static_cast<std::uint32_t>(*number);
    return {};
}

DecodeOutcome read_value(const json& value, std::uint64_t& out)
{
    auto number = read_unsigned(value, std::numeric_limits<std::uint64_t>::max(), "u64");
    if (!number)
        return std::unexpected(number.error());
    out = *number;
    return {};
}

DecodeOutcome read_value(const json& value, float& out)
{
    // Integers are converted directly and can't overflow a float, though large ones are rounded.
    // Only doubles need the range handling of narrow_to_f32.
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

DecodeOutcome read_value(const json& value, std::string& out)
{
    if (!value.is_string())
        return std::unexpected(invalid_type(value, "a string"));
    out = value.get<std::string>();
    return {};
}

// The members of a trigger depend on its tag, so it takes its own path and not the generic record
// reader.
DecodeOutcome read_value(const json& value, UiTrigger& out)
{
    auto trigger = decode_ui_trigger(value);
    if (!trigger)
        return std::unexpected(trigger.error());
    out = std::move(*trigger);
    return {};
}

// Declared ahead because the readers call each other: a list of profiles reads a record, whose
// members may again be lists or optionals.
template<Record R>
DecodeOutcome read_value(const json& value, R& out);

template<class T>
DecodeOutcome read_value(const json& value, std::optional<T>& out)
{
    // Null means none only here. For a required field it reaches the plain reader and is refused
    // as the wrong type.
    if (value.is_null()) {
        out.reset();
        return {};
    }
    T inner {};
    if (auto read = read_value(value, inner); !read)
        return read;
    out = std::move(inner);
    return {};
}

template<class T>
DecodeOutcome read_value(const json& value, std::vector<T>& out)
{
    if (!value.is_array())
        return std::unexpected(invalid_type(value, "a sequence"));
    out.clear();
    out.reserve(value.size());
    // The first bad element ends the read, leaving the earlier ones in out; read_as and
    // decode_ui_settings drop that partial result.
    for (const auto& element : value) {
        T item {};
        if (auto read = read_value(element, item); !read)
            return read;
        out.push_back(std::move(item));
    }
    return {};
}

// Counts by walking a throwaway record, so the number follows the field list when a member is
// added.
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
DecodeOutcome read_object_fields(const json& object, R& out, std::string_view skip = {})
{
    // One flag for each field, indexed by its position in the walk. The loop over entries and the
    // check for missing fields both count in that order, so an index means the same field in both.
    std::vector<bool> seen(field_count<R>(), false);
    for (auto entry = object.begin(); entry != object.end(); ++entry) {
        const std::string& key = entry.key();
        if (!skip.empty() && key == skip)
            continue;
        DecodeOutcome outcome;
        std::size_t index = 0;
        bool matched = false;
        // The visitor can't stop the walk, so matched turns the remaining fields into no-ops while
        // index counts on. A key that matches no field leaves outcome as success and is thereby
        // ignored.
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
        if (!outcome)
            return outcome;
    }
    // Begins as success and takes the first required field not seen, in record order. It runs
    // after the entries have been read, so a wrong value is reported before a missing one. An
    // absent optional keeps what out held, which is none in a fresh record.
    DecodeOutcome missing;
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
DecodeOutcome read_array_fields(const json& array, R& out, std::size_t first = 0)
{
    // Needs first to be no larger than the array, or the unsigned subtraction wraps. The trigger
    // reader passes 1 only once a tag has been found, so there is at least one element.
    const std::size_t length = array.size() - first;
    DecodeOutcome outcome;
    std::size_t index = 0;
    for_each_field(out, [&](std::string_view, auto& field) {
        // Elements are read before the length is judged, so ["id",7] for a prompt reports the
        // integer 7 and not the short length.
        if (outcome && index < length)
            outcome = read_value(array[first + index], field);
        ++index;
    });
    if (!outcome)
        return outcome;
    // The walk counted each field, including those past the end of the array, so index is now the
    // full number of fields.
    const std::size_t wanted = index;
    if (length < wanted)
        return std::unexpected(invalid_length(length, RecordNames<R>::array));
    if (length > wanted)
        return std::unexpected(invalid_length(length, kFewerElements));
    return {};
}

template<Record R>
DecodeOutcome read_value(const json& value, R& out)
{
    if (value.is_object())
        return read_object_fields(value, out);
    if (value.is_array())
        return read_array_fields(value, out);
    return std::unexpected(invalid_type(value, RecordNames<R>::type));
}

template<class T>
std::expected<T, Error> read_as(const json& value)
{
    T out {};
    if (auto read = read_value(value, out); !read)
        return std::unexpected(read.error());
    return out;
}

// Reads the members of the variant the tag chose. An object leaves out its kind key, and an array
// begins after the tag, so ["combo",["LeftCtrl"],"K"] fills mods from element 1 and key from
// element 2.
template<class Variant>
std::expected<UiTrigger, Error> read_trigger_variant(const json& value, std::size_t first_in_array)
{
    Variant variant {};
    auto read = value.is_object() ? read_object_fields(value, variant, "kind")
                                  : read_array_fields(value, variant, first_in_array);
    if (!read)
        return std::unexpected(read.error());
    return UiTrigger { std::move(variant) };
}

} // namespace

std::expected<UiSettings, UiSettingsError> decode_ui_settings(const nlohmann::json& object)
{
    // The whole settings record is taken only as an object; the array form that nested records
    // allow is refused here.
    if (!object.is_object())
        return std::unexpected(invalid_type(object, RecordNames<UiSettings>::type));
    UiSettings settings;
    if (auto read = read_object_fields(object, settings); !read)
        return std::unexpected(read.error());
    return settings;
}

std::expected<UiTrigger, UiSettingsError> decode_ui_trigger(const nlohmann::json& value)
{
    // Points into value, so no copy is made, and stays null when there is no tag. That keeps an
    // absent kind, a missing field, distinct from a kind of null, which is an invalid type.
    const json* tag = nullptr;
    std::size_t first_in_array = 0;
    if (value.is_object()) {
        auto found = value.find("kind");
        if (found != value.end())
            tag = &*found;
    } else if (value.is_array()) {
        if (!value.empty())
            tag = &value[0];
        // Set for an empty array as well, but the null tag returns an error before the offset is
        // used.
        first_in_array = 1;
    } else {
        return std::unexpected(invalid_type(value, "internally tagged enum UiTrigger"));
    }
    if (tag == nullptr)
        return std::unexpected(missing_field("kind"));
    if (!tag->is_string())
        return std::unexpected(invalid_type(*tag, "variant identifier"));
    const auto& word = tag->get_ref<const std::string&>();
    if (word == "modifier")
        return read_trigger_variant<UiTrigger::Modifier>(value, first_in_array);
    if (word == "combo")
        return read_trigger_variant<UiTrigger::Combo>(value, first_in_array);
    return std::unexpected(json_error(fmt::format("unknown variant `{}`, expected `modifier` or `combo`", word)));
}

std::expected<std::vector<UiProfile>, UiSettingsError> decode_ui_profiles(const nlohmann::json& value)
{
    return read_as<std::vector<UiProfile>>(value);
}

// All three members are optional, so an empty object is valid and gives a record with no sounds.
// An array still needs exactly three elements.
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
