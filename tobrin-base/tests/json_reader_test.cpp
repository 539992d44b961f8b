/*
 * Tests reading JSON text under a policy that says how repeated keys, a byte order mark and deep
 * nesting are treated. The same texts go through a strict and a lenient policy, so a case shows
 * which refusals depend on the policy and which hold under both. Later tests check the error
 * details, the record of repeated keys that a JsonDocument keeps beside its tree, and the exact
 * conversion of numbers to 64-bit integers. The document tests depend on object identity: that
 * record belongs to one object in the tree, not to its content.
 */
#include "tobrin-base/json_reader.h"

#include <gtest/gtest.h>

#include <string>

using namespace tobrin::base;
using nlohmann::json;

namespace {

// Arrays and objects both count towards the depth, and the limit itself is allowed: [[[]]] passes
// with 3, [[[[]]]] is too deep.
constexpr JsonPolicy kStrict { .duplicate_keys = DuplicateKeys::Refuse,
                               .byte_order_mark = ByteOrderMark::Refuse,
                               .max_depth = 3 };
constexpr JsonPolicy kLenient { .duplicate_keys = DuplicateKeys::LastWins,
                                .byte_order_mark = ByteOrderMark::Skip,
                                .max_depth = kNoDepthLimit };

// Depth 2 gives "[[]]": the text is well formed at any depth, so a refusal can only be about the
// nesting.
std::string nested_arrays(std::size_t depth)
{
    return std::string(depth, '[') + std::string(depth, ']');
}

// The kind of error, or nothing when the text was accepted, so that one table column can hold both
// outcomes.
std::optional<JsonErrorKind> refusal(std::string_view text, const JsonPolicy& policy)
{
    auto read = read_json(text, policy);
    if (read)
        return std::nullopt;
    return read.error().kind();
}

TEST(JsonReader, EachPolicyRefusesWhatItsFormatDoesNotAllow)
{
    using K = JsonErrorKind;
    struct Case {
        std::string text;
        std::optional<K> strict;  // under kStrict
        std::optional<K> lenient; // under kLenient
    };
    // Texts with a raw NUL are built with an explicit length, since a string made from the bare
    // literal would end at the first NUL and lose what the case is about. The theme case has 16
    // bytes of JSON, the NUL and 7 bytes of garbage: 24.
    const Case cases[] = {
        { R"({"a": 1, "b": {"a": 2}})", std::nullopt, std::nullopt },
        { R"({"a": 1, "a": 1})", K::DuplicateKey, std::nullopt },
        { R"([{"x": [1]}, {"y": {"x": 1, "x": 2}}])", K::DuplicateKey, std::nullopt },
        { "\xEF\xBB\xBF{}", K::ByteOrderMark, std::nullopt },
        { "\xEF\xBB\xBF\xEF\xBB\xBF{}", K::ByteOrderMark, K::Malformed }, // one mark at most
        { " \xEF\xBB\xBF{}", K::Malformed, K::Malformed },                // and only first
        { nested_arrays(3), std::nullopt, std::nullopt },
        { "[[[1, \"a\", null]]]", std::nullopt, std::nullopt }, // values inside count no level
        { nested_arrays(4), K::TooDeep, std::nullopt },
        { R"({"a": {"b": {"c": {}}}})", K::TooDeep, std::nullopt },
        { nested_arrays(100000), K::TooDeep, std::nullopt }, // no limit, and no recursion
        { "1e999", K::NumberOutOfRange, K::NumberOutOfRange },
        { "[-1e999]", K::NumberOutOfRange, K::NumberOutOfRange },
        { "", K::Malformed, K::Malformed },
        { " \t\r\n{} \t\r\n", std::nullopt, std::nullopt },
        { "{} x", K::Malformed, K::Malformed },
        { "{}{}", K::Malformed, K::Malformed },
        { "[1,]", K::Malformed, K::Malformed },
        { "{/* comment */}", K::Malformed, K::Malformed },
        { "{'a': 1}", K::Malformed, K::Malformed },
        { "\"\\ud800\"", K::Malformed, K::Malformed },
        { "\"\xC0\xAF\"", K::Malformed, K::Malformed },
        { "\"tab\there\"", K::Malformed, K::Malformed },
        // A NUL byte ends nlohmann's input: what follows it must not be ignored.
        { std::string("{\"theme\":\"dark\"}\0garbage", 24), K::Malformed, K::Malformed },
        { std::string("{\"theme\":\"dark\"}\0", 17), K::Malformed, K::Malformed },
        { std::string("{\"a\":\0 1}", 9), K::Malformed, K::Malformed },
        { std::string("\"a\0b\"", 5), K::Malformed, K::Malformed },
        { std::string("\0{}", 3), K::Malformed, K::Malformed },
        { "\"\\u0000\"", std::nullopt, std::nullopt }, // an escaped NUL is a character like any
    };
    for (const auto& c : cases) {
        // Only the start of the text is shown: the deepest case is 200000 characters long.
        // PrintToString makes NUL and other unprintable bytes visible.
        SCOPED_TRACE(::testing::PrintToString(c.text.substr(0, 60)));
        EXPECT_EQ(refusal(c.text, kStrict), c.strict);
        EXPECT_EQ(refusal(c.text, kLenient), c.lenient);
    }
}

TEST(JsonReader, ErrorsSayWhereAndWhat)
{
    auto malformed = read_json("{\n  \"a\": [,]\n}", kLenient);
    ASSERT_FALSE(malformed.has_value());
    EXPECT_NE(malformed.error().detail().find("line 2, column"), std::string::npos) << malformed.error().detail();
    EXPECT_FALSE(malformed.error().detail().starts_with("[json.exception")) << malformed.error().detail();

    // The offset counts from 0: two braces and the line break are bytes 0 to 2, which puts the NUL
    // at 3.
    auto nul = read_json(std::string("{}\n\0{}", 6), kLenient);
    ASSERT_FALSE(nul.has_value());
    EXPECT_EQ(nul.error().detail(), "a NUL byte at byte 3");

    // The detail is the repeated key itself, not the path to it: "name", without "outer".
    auto twice = read_json(R"({"outer": {"name": 1, "name": 2}})", kStrict);
    ASSERT_FALSE(twice.has_value());
    EXPECT_EQ(twice.error(), JsonError(JsonErrorKind::DuplicateKey, "name"));
}

TEST(JsonReader, TheLastOfARepeatedKeyWins)
{
    // The later value replaces the earlier one whole. Were the two merged, the array or its "b"
    // would still show up in the result.
    auto read = read_json(R"({"a": [1, {"b": 2}], "c": true, "a": {"d": "last"}})", kLenient);
    ASSERT_TRUE(read.has_value()) << read.error().kind_text();
    EXPECT_EQ(*read, json::parse(R"({"a": {"d": "last"}, "c": true})"));
}

// Which keys an object held twice is known beside the tree: a key in the text cannot
// forge that record, and the tree holds exactly what the text held.
TEST(JsonDocument, KnowsWhichObjectHeldAKeyTwice)
{
    // The root holds "x" twice with other keys in between, and "inner" has its own repeated "x".
    // The key with NULs around it imitates an internal marker that lists "x" and "y"; it must stay
    // ordinary data, which is why "y" in "inner" still counts as held once.
    auto read = read_json_document(R"({"x": 1, "inner": {"x": 1, "x": 2, "y": 3}, "list": [{"x": 1}],)"
                                   R"( "\u0000tobrin-duplicates\u0000": ["x", "y"], "x": 4})",
                                   kLenient);
    ASSERT_TRUE(read.has_value()) << read.error().kind_text();
    // Moved about as a caller would.
    JsonDocument document = std::move(*read);
    // A reference, not a copy: held_twice tells objects apart by identity, so it must be asked
    // about the nodes inside the document. Taking it after the move also checks that the record
    // still fits the moved tree.
    const json& root = document.root();
    EXPECT_TRUE(document.held_twice(root, "x"));
    EXPECT_FALSE(document.held_twice(root, "inner"));
    EXPECT_TRUE(document.held_twice(root["inner"], "x"));
    EXPECT_FALSE(document.held_twice(root["inner"], "y"));
    EXPECT_FALSE(document.held_twice(root["list"][0], "x"));
    EXPECT_FALSE(document.held_twice(root["list"], "x"));
    // The length 19 is the 17 visible characters and the NUL on either side.
    EXPECT_EQ(root[std::string("\0tobrin-duplicates\0", 19)], json::parse(R"(["x", "y"])"));
    // Six members were not kept: "x" occurs twice but counts once, beside "inner", "list" and the
    // marker-like key.
    EXPECT_EQ(root.size(), 4u);

    // Equal in content to the object that held "x" twice, yet a different object.
    json copy = root["inner"];
    EXPECT_FALSE(document.held_twice(copy, "x")) << "a copy is not part of the document";

    auto strict = read_json_document(R"({"a": {"x": 1}})", kStrict);
    ASSERT_TRUE(strict.has_value());
    EXPECT_FALSE(strict->held_twice(strict->root()["a"], "x"));
}

// An object replaced by a later occurrence of its key must not pass its record on to
// an object that comes to live where it lived.
TEST(JsonDocument, AReplacedObjectLeavesNoRecordBehind)
{
    // The first "a" is an object with a repeated key, and it is freed when 0 replaces it. The 200
    // small objects that follow make it likely that one of them gets its memory; a record left
    // under the old address would then report that object's single "x" as repeated.
    std::string text = R"({"a": {"x": 1, "x": 2}, "a": 0, "list": [)";
    for (int i = 0; i < 200; ++i)
        text += std::string(i == 0 ? "" : ",") + R"({"x": 1})";
    text += "]}";
    auto document = read_json_document(text, kLenient);
    ASSERT_TRUE(document.has_value()) << document.error().kind_text();
    EXPECT_EQ(document->root()["a"], 0);
    for (const auto& element : document->root()["list"])
        ASSERT_FALSE(document->held_twice(element, "x"));
}

TEST(JsonNumbers, OnlyExactWholeNumbersReadAsIntegers)
{
    struct Case {
        std::string_view text;
        std::optional<std::uint64_t> as_unsigned;
        std::optional<std::int64_t> as_signed;
    };
    // The edges of both types: 9223372036854775807 fits either, one more fits only the unsigned
    // one, and 18446744073709551615 is the last that fits at all. The way a number is written
    // counts too: 1.0 and 1e3 are whole but read as floats, and -0 is accepted only as signed.
    const Case cases[] = {
        { "0", 0u, 0 },
        { "-0", std::nullopt, 0 },
        { "42", 42u, 42 },
        { "-1", std::nullopt, -1 },
        { "1.0", std::nullopt, std::nullopt },
        { "1e3", std::nullopt, std::nullopt },
        { "9223372036854775807", 9223372036854775807u, 9223372036854775807 },
        { "9223372036854775808", 9223372036854775808u, std::nullopt },
        { "-9223372036854775808", std::nullopt, std::numeric_limits<std::int64_t>::min() },
        { "18446744073709551615", 18446744073709551615u, std::nullopt },
        // One past 64 bits is read as a (finite) float: neither integer.
        { "18446744073709551616", std::nullopt, std::nullopt },
        { "-9223372036854775809", std::nullopt, std::nullopt },
        { "\"7\"", std::nullopt, std::nullopt },
        { "true", std::nullopt, std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto value = read_json(c.text, kStrict);
        ASSERT_TRUE(value.has_value()) << value.error().kind_text();
        EXPECT_EQ(json_unsigned(*value), c.as_unsigned);
        EXPECT_EQ(json_signed(*value), c.as_signed);
    }

    // The bounds are inclusive: 7 passes a maximum of 7 and fails one of 6. The signed form takes
    // the minimum first, so 7 is below the range 8 to 10.
    auto seven = read_json("7", kStrict).value();
    EXPECT_EQ(json_unsigned(seven, 7), 7u);
    EXPECT_EQ(json_unsigned(seven, 6), std::nullopt);
    EXPECT_EQ(json_signed(seven, 8, 10), std::nullopt);
    auto minus_seven = read_json("-7", kStrict).value();
    EXPECT_EQ(json_signed(minus_seven, -7, 0), -7);
    EXPECT_EQ(json_signed(minus_seven, -6, 0), std::nullopt);
}

} // namespace

// AReplacedObjectLeavesNoRecordBehind needs freed memory handed out again, as it is
// without the address sanitizer; the sanitizer's quarantine would hide the hazard.
extern "C" const char* __asan_default_options()
{
    // The sanitizer's runtime calls this function at start-up for its defaults. Both the shared
    // and the per-thread quarantine are set to 0, since either one would hold freed blocks back.
    return "quarantine_size_mb=0:thread_local_quarantine_size_kb=0";
}
