/*
 * Turns JSON text into a checked nlohmann tree and hands out its members, with faults in words.
 * `parse_record` builds the tree and, through a parser callback, leaves in an object that repeated
 * a key a hidden list of those keys; `member` reads that list, and the typed accessors go through
 * it. A repeated key therefore fails only when somebody asks for it. Record and list pointers lead
 * into the caller's tree (or to a static empty list), so the `Json` must outlive them and stay
 * unmodified.
 */
#include "tobrin-cloud/json_reader.h"

#include <fmt/format.h>

#include <set>

namespace tobrin::cloud::json_reader {
namespace {

// Where an object keeps the keys it held twice. The NUL bytes keep it apart from
// any key a record names.
constexpr std::string_view kDuplicatesKey { "\0tobrin-duplicates\0", 19 };

std::string_view type_word(const Json& value)
{
    switch (value.type()) {
    case Json::value_t::null:
        return "null";
    case Json::value_t::object:
        return "an object";
    case Json::value_t::array:
        return "a list";
    case Json::value_t::string:
        return "a string";
    case Json::value_t::boolean:
        return "a boolean";
    case Json::value_t::binary:
        return "binary data";
    case Json::value_t::discarded:
        return "nothing";
    // nlohmann has separate types for signed, unsigned and floating-point numbers; all three end
    // up here.
    default:
        return "a number";
    }
}

Fault wrong_type(std::string_view what, std::string_view expected, const Json& found)
{
    return fmt::format("invalid type for {}: expected {}, found {}", what, expected, type_word(found));
}

// nlohmann prefixes its texts with "[json.exception.parse_error.101] ": the rest is
// the description with its line and column.
Fault describe(const nlohmann::json::exception& error)
{
    std::string_view text = error.what();
    if (text.starts_with("[json.exception.")) {
        auto close = text.find("] ");
        if (close != std::string_view::npos)
            text.remove_prefix(close + 2);
    }
    return std::string(text);
}

} // namespace

std::expected<Json, Fault> parse_record(std::string_view body)
{
    // One frame per open object: the keys seen so far and those seen twice.
    struct Frame {
        std::set<std::string> seen;
        std::vector<std::string> twice;
    };
    // The innermost open object is last, so equal names in different objects do not clash: in
    // {"a":{"id":1},"id":2} each "id" lands in a set of its own and neither counts as repeated.
    std::vector<Frame> frames;
    auto callback = [&frames](int, nlohmann::json::parse_event_t event, Json& parsed) {
        switch (event) {
        case nlohmann::json::parse_event_t::object_start:
            frames.emplace_back();
            break;
        case nlohmann::json::parse_event_t::key: {
            const auto& name = parsed.get_ref<const std::string&>();
            // The finished object holds one value per key, so a repeat can only be noticed here. A
            // key given three times is listed twice, which does no harm: `member` looks for one
            // match.
            if (!frames.back().seen.insert(name).second)
                frames.back().twice.push_back(name);
            break;
        }
        case nlohmann::json::parse_event_t::object_end:
            // `parsed` is the completed object at this point, so the list becomes one more member
            // of it and travels with the value.
            if (!frames.back().twice.empty())
                parsed[std::string(kDuplicatesKey)] = frames.back().twice;
            frames.pop_back();
            break;
        default:
            break;
        }
        // Returning false would drop the value from the tree.
        return true;
    };
    try {
        Json value = Json::parse(body.begin(), body.end(), callback);
        if (!value.is_object())
            return std::unexpected(fmt::format("expected a JSON object, found {}", type_word(value)));
        return value;
    } catch (const nlohmann::json::exception& error) {
        return std::unexpected(describe(error));
    } catch (const std::exception& error) {
        // Catches what does not come from nlohmann, such as a failed allocation, so that it too is
        // reported as a fault.
        return std::unexpected(std::string(error.what()));
    }
}

std::expected<const Json*, Fault> member(const Json& object, std::string_view name)
{
    // Checked before the lookup: `find` would hand out the one surviving value as if it had been
    // the only one.
    auto twice = object.find(kDuplicatesKey);
    if (twice != object.end()) {
        for (const auto& key : *twice)
            if (key.get_ref<const std::string&>() == name)
                return std::unexpected(fmt::format("duplicate field \"{}\"", name));
    }
    auto found = object.find(name);
    if (found == object.end() || found->is_null())
        return nullptr;
    return &*found;
}

std::expected<std::optional<std::string>, Fault> optional_text(const Json& object, std::string_view name)
{
    auto value = member(object, name);
    if (!value)
        return std::unexpected(value.error());
    if (*value == nullptr)
        return std::optional<std::string>();
    if (!(*value)->is_string())
        return std::unexpected(wrong_type(fmt::format("\"{}\"", name), "a string", **value));
    return std::optional<std::string>((*value)->get<std::string>());
}

std::expected<std::string, Fault> required_text(const Json& object, std::string_view name)
{
    // `member` gives nullptr for absent and null alike, so the two are told apart first: {} gives
    // `missing field "id"`, {"id":null} gives `invalid type for "id": expected a string, found
    // null`.
    auto found = object.find(name);
    if (found == object.end())
        return std::unexpected(fmt::format("missing field \"{}\"", name));
    if (found->is_null())
        return std::unexpected(wrong_type(fmt::format("\"{}\"", name), "a string", *found));
    auto text = optional_text(object, name);
    if (!text)
        return std::unexpected(text.error());
    // Absence and null are ruled out above, so the optional holds a text.
    return std::move(**text);
}

std::expected<const Json*, Fault> list(const Json& object, std::string_view name)
{
    // Static, so that the pointer returned for an absent list stays valid after the call.
    static const Json kEmpty = Json::array();
    auto found = object.find(name);
    if (found == object.end())
        return &kEmpty;
    if (!found->is_array())
        return std::unexpected(wrong_type(fmt::format("\"{}\"", name), "a list", *found));
    // The value is known to be an array, so `member` adds only the check for repeats and cannot
    // give nullptr.
    auto value = member(object, name);
    if (!value)
        return std::unexpected(value.error());
    return *value;
}

std::expected<const Json*, Fault> optional_record(const Json& object, std::string_view name)
{
    auto value = member(object, name);
    if (!value)
        return std::unexpected(value.error());
    // nullptr passes through as "absent"; the caller has to test for it before use.
    if (*value != nullptr && !(*value)->is_object())
        return std::unexpected(wrong_type(fmt::format("\"{}\"", name), "an object", **value));
    return *value;
}

std::expected<const Json*, Fault> required_record(const Json& object, std::string_view name)
{
    auto found = object.find(name);
    if (found == object.end())
        return std::unexpected(fmt::format("missing field \"{}\"", name));
    if (!found->is_object())
        return std::unexpected(wrong_type(fmt::format("\"{}\"", name), "an object", *found));
    return member(object, name);
}

std::expected<void, Fault> expect_record(const Json& value, std::string_view what)
{
    // `what` enters the fault without the quotes that member names get: `invalid type for a model:
    // expected an object, found null`.
    if (!value.is_object())
        return std::unexpected(wrong_type(what, "an object", value));
    return {};
}

std::expected<std::string, Fault> expect_text(const Json& value, std::string_view what)
{
    if (!value.is_string())
        return std::unexpected(wrong_type(what, "a string", value));
    return value.get<std::string>();
}

} // namespace tobrin::cloud::json_reader
