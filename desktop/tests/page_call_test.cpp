/*
 * Feeds raw JSON text to read_page_call and checks either the command and arguments it yields or
 * the exact message of its refusal. Small helpers wrap a chosen value as the "v" argument of an
 * "echo" call, so a test can set the nesting depth to the level. Both limits, depth and size in
 * bytes, are met from either side: the largest call allowed is taken and one step more is refused.
 */
#include "desktop/page_call.h"

#include "tobrin-base/page_json.h"

#include <gtest/gtest.h>

namespace tobrin::desktop {
namespace {

// {"cmd":"echo","args":{"v": <value>}}: the value starts at the third level.
std::string call_with(const std::string& value)
{
    return R"({"cmd":"echo","args":{"v":)" + value + "}}";
}

// `levels` arrays nested in one another.
std::string nested_arrays(std::size_t levels)
{
    return std::string(levels, '[') + std::string(levels, ']');
}

TEST(ReadPageCall, TakesTheCommandAndItsArguments)
{
    auto call = read_page_call(R"({"cmd":"update_settings","args":{"patch":{"language":"de"}}})");
    ASSERT_TRUE(call.has_value()) << call.error().message();
    EXPECT_EQ(call->command, "update_settings");
    EXPECT_EQ(call->args, (nlohmann::json { { "patch", { { "language", "de" } } } }));

    // A call without "args" and one whose "args" is null both give an empty object, not a null
    // value.
    for (std::string_view text : { R"({"cmd":"get_settings"})", R"({"cmd":"get_settings","args":null})" }) {
        SCOPED_TRACE(text);
        auto bare = read_page_call(text);
        ASSERT_TRUE(bare.has_value()) << bare.error().message();
        EXPECT_EQ(bare->args, nlohmann::json::object());
    }
}

TEST(ReadPageCall, RefusesWhatIsNotACallWithItsReason)
{
    struct Case {
        std::string name;
        std::string text;
        std::string error;
    };
    const std::string too_deep = "page call refused: nested more than 64 levels deep";
    std::string objects_63;
    for (int level = 0; level < 63; ++level)
        objects_63 += R"({"a":)";
    // The innermost value is the number 1, which adds no level, so only the 63 objects count.
    objects_63 += "1" + std::string(63, '}');
    // The unclosed text is broken JSON as well, yet the depth message is expected: the limit must
    // act before the parser reaches the end of the text. The NUL's place counts from zero: 13
    // bytes come before it. It is appended as a char because a string built from a plain literal
    // would end there.
    const Case cases[] = {
        // Two levels for the call and its arguments, 63 of the value's own: 65 in all.
        { "one level past the limit", call_with(nested_arrays(63)), too_deep },
        { "objects count as levels", call_with(objects_63), too_deep },
        { "10,000 levels", call_with(nested_arrays(10000)), too_deep },
        { "1,000,000 levels", call_with(nested_arrays(1000000)), too_deep },
        { "unclosed levels", std::string(1000000, '['), too_deep },
        { "a key given twice", R"({"cmd":"a","cmd":"b"})",
          "malformed page call: a key given twice in one JSON object: cmd" },
        { "not JSON", "cmd=echo",
          "malformed page call: malformed JSON: parse error at line 1, column 1: syntax error while parsing value - "
          "invalid literal; last read: 'c'" },
        { "a NUL byte", std::string(R"({"cmd":"echo")") + '\0' + "}",
          "malformed page call: malformed JSON: a NUL byte at byte 13" },
        { "no command", R"({"args":{}})", "malformed page call: no command name" },
        { "a command that is not text", R"({"cmd":5})", "malformed page call: no command name" },
        { "not an object", R"(["echo"])", "malformed page call: no command name" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto call = read_page_call(c.text);
        ASSERT_FALSE(call.has_value());
        EXPECT_EQ(call.error().message(), c.error);
    }

    // The deepest call allowed: 62 levels of its own, 64 in all.
    auto deepest = read_page_call(call_with(nested_arrays(62)));
    ASSERT_TRUE(deepest.has_value()) << deepest.error().message();
    // dump() without an indent writes no spaces, so the value can be compared with the text it
    // came from.
    EXPECT_EQ(deepest->args["v"].dump(), nested_arrays(62));
}

TEST(ReadPageCall, RefusesATextOverTheSizeLimitBeforeReadingIt)
{
    std::string padding = R"(,"padding":")";
    // Gives a valid call of exactly `size` bytes. The opening text takes 25 bytes and the closing
    // quote and brace 2, so 8388608 leaves 8388581 for the 'x's. A size under 27 would wrap the
    // unsigned subtraction.
    auto sized = [&](std::size_t size) {
        std::string text = R"({"cmd":"echo")" + padding;
        text += std::string(size - text.size() - 2, 'x');
        return text + "\"}";
    };
    auto largest = read_page_call(sized(base::kMaxPageJsonBytes));
    EXPECT_TRUE(largest.has_value()) << largest.error().message();
    auto over = read_page_call(sized(base::kMaxPageJsonBytes + 1));
    ASSERT_FALSE(over.has_value());
    EXPECT_EQ(over.error().message(), "page call refused: 8388609 bytes, more than the 8388608 a call may have");
}

} // namespace
} // namespace tobrin::desktop
