#pragma once

// The one JSON reader of the program. nlohmann on its own is more forgiving than our
// formats: it skips a byte-order mark, nests without limit and lets a key given twice
// silently replace the first. Each format states what it allows in a JsonPolicy.
//
// The reader's product is nlohmann's tree, so nlohmann's header is part of this one.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tobrin::base {

enum class DuplicateKeys {
    Refuse,   // a key given twice in one object makes the text invalid
    LastWins, // the last value given for the key is kept; the document remembers the key
};

enum class ByteOrderMark {
    Refuse, // a UTF-8 byte-order mark before the value makes the text invalid
    Skip,   // one mark at the very start is skipped
};

// Every format says what it allows: our warnings refuse a policy that leaves a member
// out (missing-field-initializers).
struct JsonPolicy {
    DuplicateKeys duplicate_keys;
    ByteOrderMark byte_order_mark;
    // The most arrays and objects nested in one another, the top-level value counting
    // as the first level; kNoDepthLimit for none.
    std::size_t max_depth;
};

inline constexpr std::size_t kNoDepthLimit = std::numeric_limits<std::size_t>::max();

enum class JsonErrorKind {
    Malformed,        // not one JSON value with only white space around it
    ByteOrderMark,    // a mark the policy refuses
    TooDeep,          // nested deeper than the policy allows
    DuplicateKey,     // a key given twice in one object, where the policy refuses it
    NumberOutOfRange, // a number too large for a double: never read as infinity
    OutOfMemory,
};

class [[nodiscard]] JsonError {
public:
    explicit JsonError(JsonErrorKind kind, std::string detail = {})
        : m_kind(kind)
        , m_detail(std::move(detail))
    {
    }

    JsonErrorKind kind() const { return m_kind; }
    // The fixed English text of the kind.
    std::string_view kind_text() const;
    // For the log: nlohmann's description with line and column, the key given twice,
    // the depth limit.
    const std::string& detail() const { return m_detail; }

    bool operator==(const JsonError&) const = default;

private:
    JsonErrorKind m_kind;
    std::string m_detail;
};

// A parsed text, and which keys each of its objects held more than once. That record
// lives beside the tree, never in it: a key in the text cannot forge it.
class JsonDocument {
public:
    const nlohmann::json& root() const& { return m_root; }
    // The tree alone; what was held twice is forgotten.
    nlohmann::json take_root() && { return std::move(m_root); }

    // Whether `object`, an object of this document's tree, held `key` more than once.
    // Always false under DuplicateKeys::Refuse, and for a value that is not part of
    // the tree (a copy, say).
    bool held_twice(const nlohmann::json& object, std::string_view key) const;

private:
    friend std::expected<JsonDocument, JsonError> read_json_document(std::string_view, const JsonPolicy&);
    JsonDocument() = default;

    nlohmann::json m_root;
    // Keyed by the object's own storage, which stays put while the tree is moved.
    std::map<const nlohmann::json::object_t*, std::set<std::string, std::less<>>> m_held_twice;
    // Values replaced by a later occurrence of their key. They are kept so that no
    // object recorded above is freed and its address handed to a new one.
    std::vector<nlohmann::json> m_replaced;
};

// Reads `text` as exactly one JSON value with nothing but spaces, tabs, line feeds and
// carriage returns around it, no comments, strings of valid UTF-8, under `policy`.
// Object keys come out in ascending byte order. Numbers keep nlohmann's classification:
// a literal without sign, fraction or exponent is unsigned, one with a minus sign a
// signed integer, anything else, or a whole number beyond 64 bits, floating-point; a
// number too large for a double is refused. Read integers through json_unsigned and
// json_signed, which take only the exact forms.
std::expected<JsonDocument, JsonError> read_json_document(std::string_view text, const JsonPolicy&);

// The same, for callers that need only the tree.
std::expected<nlohmann::json, JsonError> read_json(std::string_view text, const JsonPolicy&);

// A whole number written without sign, fraction or exponent, no larger than `max`.
// "-1", "1.0", "1e3" and whole numbers beyond 64 bits are none.
std::optional<std::uint64_t> json_unsigned(const nlohmann::json&,
                                           std::uint64_t max = std::numeric_limits<std::uint64_t>::max());

// A whole number written without fraction or exponent, within [min, max]. "1.0",
// "1e3" and whole numbers beyond 64 bits are none.
std::optional<std::int64_t> json_signed(const nlohmann::json&,
                                        std::int64_t min = std::numeric_limits<std::int64_t>::min(),
                                        std::int64_t max = std::numeric_limits<std::int64_t>::max());

} // namespace tobrin::base
