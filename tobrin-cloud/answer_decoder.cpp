/*
 * Parses a JSON answer and hands out typed members of it, describing each fault by what was
 * expected and what was found. read takes in the whole body, and the accessors then return
 * pointers into that document or strings copied from it. member is the common lookup and holds the
 * duplicate test, so the other accessors that take a name pass through it before they succeed with
 * a value from the document. Some look at the object themselves first, because member folds absent
 * and null into one null pointer.
 */
#include "tobrin-cloud/answer_decoder.h"

#include <fmt/format.h>

namespace tobrin::cloud {
namespace {

using Json = nlohmann::json;

// Answers come from servers we do not control: a key given twice stays readable
// (the last one counts) unless a record names it, a leading byte-order mark is
// skipped, and nesting has no limit of its own (the reader does not recurse).
constexpr base::JsonPolicy kAnswerPolicy { .duplicate_keys = base::DuplicateKeys::LastWins,
                                           .byte_order_mark = base::ByteOrderMark::Skip,
                                           .max_depth = base::kNoDepthLimit };

// Returning std::unexpected lets functions with different value types share this helper.
std::unexpected<CloudError> fault(std::string text)
{
    return std::unexpected(CloudError::response(std::move(text)));
}

std::string_view type_word(const Json& value)
{
    switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::object: return "an object";
    case Json::value_t::array: return "a list";
    case Json::value_t::string: return "a string";
    case Json::value_t::boolean: return "a boolean";
    case Json::value_t::binary: return "binary data";
    case Json::value_t::discarded: return "nothing";
    // Signed, unsigned and floating-point values share this word.
    default: return "a number";
    }
}

std::unexpected<CloudError> wrong_type(std::string_view what, std::string_view expected, const Json& found)
{
    return fault(fmt::format("invalid type for {}: expected {}, found {}", what, expected, type_word(found)));
}

std::string quoted(std::string_view name)
{
    return fmt::format("\"{}\"", name);
}

} // namespace

std::expected<AnswerDecoder, CloudError> AnswerDecoder::read(std::string_view body)
{
    auto document = base::read_json_document(body, kAnswerPolicy);
    if (!document) {
        // The reader's description carries the line and column of the fault.
        const auto& error = document.error();
        return fault(error.detail().empty() ? std::string(error.kind_text()) : error.detail());
    }
    // Past this check top() is an object and can go straight to the accessors.
    if (!document->root().is_object())
        return fault(fmt::format("expected a JSON object, found {}", type_word(document->root())));
    return AnswerDecoder(std::move(*document));
}

std::expected<const Json*, CloudError> AnswerDecoder::member(const Json& object, std::string_view name) const
{
    // Asked before the value is looked at, so a name given twice is a fault even when the value
    // that was kept is null.
    if (m_document.held_twice(object, name))
        return fault(fmt::format("duplicate field \"{}\"", name));
    auto found = object.find(name);
    if (found == object.end() || found->is_null())
        return nullptr;
    return &*found;
}

std::expected<std::optional<std::string>, CloudError> AnswerDecoder::optional_text(const Json& object,
                                                                                   std::string_view name) const
{
    auto value = member(object, name);
    if (!value)
        return std::unexpected(std::move(value.error()));
    // A null pointer inside a successful result means no value, so the pointer is compared here
    // and not the result around it.
    if (*value == nullptr)
        return std::optional<std::string>();
    if (!(*value)->is_string())
        return wrong_type(quoted(name), "a string", **value);
    return std::optional<std::string>((*value)->get<std::string>());
}

std::expected<std::string, CloudError> AnswerDecoder::required_text(const Json& object, std::string_view name) const
{
    // Absent and null are told apart here, since optional_text returns an empty optional for both.
    // Once both are ruled out, its optional holds a string, and the double dereference at the end
    // relies on that.
    auto found = object.find(name);
    if (found == object.end())
        return fault(fmt::format("missing field \"{}\"", name));
    if (found->is_null())
        return wrong_type(quoted(name), "a string", *found);
    auto text = optional_text(object, name);
    if (!text)
        return std::unexpected(std::move(text.error()));
    return std::move(**text);
}

std::expected<const Json*, CloudError> AnswerDecoder::list(const Json& object, std::string_view name) const
{
    // Static, so the pointer returned for an absent list stays valid after the call and callers
    // can loop over it without a null test.
    static const Json kEmpty = Json::array();
    auto found = object.find(name);
    if (found == object.end())
        return &kEmpty;
    // Null is not an array and fails here as "found null". This test comes before the one for
    // duplicates, so a name given twice whose kept value has the wrong type is reported as a wrong
    // type.
    if (!found->is_array())
        return wrong_type(quoted(name), "a list", *found);
    // The value is known to be a list, so this call adds only the duplicate test and cannot give a
    // null pointer.
    return member(object, name);
}

std::expected<const Json*, CloudError> AnswerDecoder::optional_record(const Json& object, std::string_view name) const
{
    auto value = member(object, name);
    if (!value)
        return value;
    // A null pointer passes through as an absent record.
    if (*value != nullptr && !(*value)->is_object())
        return wrong_type(quoted(name), "an object", **value);
    return value;
}

std::expected<const Json*, CloudError> AnswerDecoder::required_record(const Json& object, std::string_view name) const
{
    auto found = object.find(name);
    if (found == object.end())
        return fault(fmt::format("missing field \"{}\"", name));
    // Null fails here too, so a successful result is never a null pointer.
    if (!found->is_object())
        return wrong_type(quoted(name), "an object", *found);
    return member(object, name);
}

// A list element has no member name, so the caller words `what` for the message, and it appears
// there without added quotes.
std::expected<void, CloudError> expect_record(const Json& value, std::string_view what)
{
    if (!value.is_object())
        return wrong_type(what, "an object", value);
    return {};
}

std::expected<std::string, CloudError> expect_text(const Json& value, std::string_view what)
{
    if (!value.is_string())
        return wrong_type(what, "a string", value);
    return value.get<std::string>();
}

} // namespace tobrin::cloud
