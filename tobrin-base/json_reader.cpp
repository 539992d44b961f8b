#include "tobrin-base/json_reader.h"

#include <fmt/format.h>

#include <cmath>
#include <new>

namespace tobrin::base {

namespace {

using nlohmann::json;

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// nlohmann's out_of_range error for a number beyond a double ("number overflow").
constexpr int kNumberOverflowId = 406;

// nlohmann prefixes its texts with "[json.exception.parse_error.101] ": the rest is
// the description with its line and column.
std::string describe(const nlohmann::detail::exception& error)
{
    std::string_view text = error.what();
    if (text.starts_with("[json.exception.")) {
        auto close = text.find("] ");
        if (close != std::string_view::npos)
            text.remove_prefix(close + 2);
    }
    return std::string(text);
}

// Builds the tree like nlohmann's own DOM parser, and refuses what the policy refuses.
// Duplicates are found in the object being built, which already holds every earlier
// key: no bookkeeping of its own, and nothing added to the tree.
class TreeBuilder final : public nlohmann::json_sax<json> {
public:
    explicit TreeBuilder(const JsonPolicy& policy)
        : m_policy(policy)
    {
    }

    bool null() override { return place(json(nullptr)) != nullptr; }
    bool boolean(bool value) override { return place(json(value)) != nullptr; }
    bool number_integer(number_integer_t value) override { return place(json(value)) != nullptr; }
    bool number_unsigned(number_unsigned_t value) override { return place(json(value)) != nullptr; }
    bool number_float(number_float_t value, const string_t& text) override
    {
        // nlohmann refuses an overflow before it gets here; infinity must never reach a
        // caller, whatever a later version of it does.
        if (!std::isfinite(value))
            return fail(JsonErrorKind::NumberOutOfRange, text);
        return place(json(value)) != nullptr;
    }
    bool string(string_t& value) override { return place(json(std::move(value))) != nullptr; }
    bool binary(binary_t&) override { return fail(JsonErrorKind::Malformed, "binary value"); }

    bool start_object(std::size_t) override { return open(json::object()); }
    bool key(string_t& key) override
    {
        auto& members = *m_open.back()->get_ptr<json::object_t*>();
        // try_emplace leaves `key` untouched when the key is there already.
        auto [slot, added] = members.try_emplace(std::move(key));
        if (!added) {
            if (m_policy.duplicate_keys == DuplicateKeys::Refuse)
                return fail(JsonErrorKind::DuplicateKey, key);
            m_held_twice[&members].insert(key);
            m_replaced.push_back(std::move(slot->second));
            slot->second = nullptr;
        }
        m_member = &slot->second;
        return true;
    }
    bool end_object() override
    {
        m_open.pop_back();
        return true;
    }
    bool start_array(std::size_t) override { return open(json::array()); }
    bool end_array() override
    {
        m_open.pop_back();
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) override
    {
        auto kind = error.id == kNumberOverflowId ? JsonErrorKind::NumberOutOfRange : JsonErrorKind::Malformed;
        return fail(kind, describe(error));
    }

    JsonError error() const { return m_error.value_or(JsonError(JsonErrorKind::Malformed)); }

    json m_root;
    std::map<const json::object_t*, std::set<std::string, std::less<>>> m_held_twice;
    std::vector<json> m_replaced;

private:
    bool fail(JsonErrorKind kind, std::string detail)
    {
        m_error.emplace(kind, std::move(detail));
        return false;
    }

    bool open(json container)
    {
        if (m_open.size() >= m_policy.max_depth)
            return fail(JsonErrorKind::TooDeep, fmt::format("more than {} levels", m_policy.max_depth));
        json* placed = place(std::move(container));
        if (placed == nullptr)
            return false;
        m_open.push_back(placed);
        return true;
    }

    // Only the innermost open container grows, so pointers to the open ones stay valid.
    json* place(json value)
    {
        if (m_open.empty()) {
            m_root = std::move(value);
            return &m_root;
        }
        json& parent = *m_open.back();
        if (parent.is_array()) {
            auto& elements = *parent.get_ptr<json::array_t*>();
            elements.push_back(std::move(value));
            return &elements.back();
        }
        *m_member = std::move(value);
        return m_member;
    }

    JsonPolicy m_policy;
    std::vector<json*> m_open;
    json* m_member { nullptr };
    std::optional<JsonError> m_error;
};

} // namespace

std::string_view JsonError::kind_text() const
{
    switch (m_kind) {
    case JsonErrorKind::Malformed: return "malformed JSON";
    case JsonErrorKind::ByteOrderMark: return "a byte-order mark before the JSON value";
    case JsonErrorKind::TooDeep: return "JSON nested too deeply";
    case JsonErrorKind::DuplicateKey: return "a key given twice in one JSON object";
    case JsonErrorKind::NumberOutOfRange: return "a JSON number out of range";
    case JsonErrorKind::OutOfMemory: return "not enough memory to read the JSON text";
    }
    return "malformed JSON";
}

bool JsonDocument::held_twice(const nlohmann::json& object, std::string_view key) const
{
    const auto* members = object.get_ptr<const json::object_t*>();
    if (members == nullptr)
        return false;
    auto found = m_held_twice.find(members);
    return found != m_held_twice.end() && found->second.contains(key);
}

std::expected<JsonDocument, JsonError> read_json_document(std::string_view text, const JsonPolicy& policy)
{
    // nlohmann skips a mark silently, so a refusal has to come first.
    if (policy.byte_order_mark == ByteOrderMark::Refuse && text.starts_with(kByteOrderMark))
        return std::unexpected(JsonError(JsonErrorKind::ByteOrderMark));
    // nlohmann's lexer takes a NUL byte for the end of the input, so a text with
    // anything after one would pass as valid; a raw NUL is never part of JSON text.
    if (auto nul = text.find('\0'); nul != std::string_view::npos)
        return std::unexpected(JsonError(JsonErrorKind::Malformed, fmt::format("a NUL byte at byte {}", nul)));
    TreeBuilder builder(policy);
    try {
        bool accepted = json::sax_parse(text.begin(), text.end(), &builder, nlohmann::detail::input_format_t::json,
                                        /*strict=*/true, /*ignore_comments=*/false);
        if (!accepted)
            return std::unexpected(builder.error());
    } catch (const std::bad_alloc&) {
        return std::unexpected(JsonError(JsonErrorKind::OutOfMemory));
    } catch (const std::exception& error) {
        return std::unexpected(JsonError(JsonErrorKind::Malformed, error.what()));
    }
    JsonDocument document;
    document.m_root = std::move(builder.m_root);
    document.m_held_twice = std::move(builder.m_held_twice);
    document.m_replaced = std::move(builder.m_replaced);
    return document;
}

std::expected<nlohmann::json, JsonError> read_json(std::string_view text, const JsonPolicy& policy)
{
    auto document = read_json_document(text, policy);
    if (!document)
        return std::unexpected(std::move(document.error()));
    return std::move(*document).take_root();
}

std::optional<std::uint64_t> json_unsigned(const nlohmann::json& value, std::uint64_t max)
{
    if (value.type() != json::value_t::number_unsigned)
        return std::nullopt;
    auto number = value.get<std::uint64_t>();
    if (number > max)
        return std::nullopt;
    return number;
}

std::optional<std::int64_t> json_signed(const nlohmann::json& value, std::int64_t min, std::int64_t max)
{
    std::int64_t number = 0;
    if (value.type() == json::value_t::number_unsigned) {
        auto unsigned_number = value.get<std::uint64_t>();
        if (unsigned_number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        number = static_cast<std::int64_t>(unsigned_number);
    } else if (value.type() == json::value_t::number_integer) {
        number = value.get<std::int64_t>();
    } else {
        return std::nullopt;
    }
    if (number < min || number > max)
        return std::nullopt;
    return number;
}

} // namespace tobrin::base
