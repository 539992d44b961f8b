/*
 * Checks script conversion on real dictionary output, comparing each returned string byte for
 * byte. The first test shows that the target scripts really differ, the next two that foreign text
 * and broken bytes come through unchanged, and the last that concurrent calls all give the
 * expected text.
 */
#include "tobrin-engine/chinese_script.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace tobrin::engine {
namespace {

// Real OpenCC with the system's dictionaries: the four scripts differ on these words
// ('why', 'mouse', 'software').
TEST(ConvertChineseScript, ConvertsToEachScript)
{
    struct Case {
        ChineseScript script;
        std::string_view input;
        std::string_view expected;
    };
    // The three traditional rows share one input, so a mixed-up script shows as a wrong word.
    // Plain Traditional writes U+7232 where Taiwan and Hong Kong write U+70BA, and only Taiwan
    // swaps whole words, as in U+6ED1 U+9F20 for 'mouse'.
    constexpr Case cases[] = {
        { ChineseScript::Simplified, "\u70ba\u4ec0\u9ebc \u9f20\u6a19 \u8edf\u4ef6",
          "\u4e3a\u4ec0\u4e48 \u9f20\u6807 \u8f6f\u4ef6" },
        { ChineseScript::Traditional, "\u4e3a\u4ec0\u4e48 \u9f20\u6807 \u8f6f\u4ef6",
          "\u7232\u4ec0\u9ebc \u9f20\u6a19 \u8edf\u4ef6" },
        { ChineseScript::TraditionalTaiwan, "\u4e3a\u4ec0\u4e48 \u9f20\u6807 \u8f6f\u4ef6",
          "\u70ba\u4ec0\u9ebc \u6ed1\u9f20 \u8edf\u9ad4" },
        { ChineseScript::TraditionalHongKong, "\u4e3a\u4ec0\u4e48 \u9f20\u6807 \u8f6f\u4ef6",
          "\u70ba\u4ec0\u9ebc \u9f20\u6a19 \u8edf\u4ef6" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(chinese_script_config(c.script));
        EXPECT_EQ(convert_chinese_script(c.input, c.script), c.expected);
    }
}

TEST(ConvertChineseScript, LeavesOtherTextAlone)
{
    const std::string text = "hello world, \u00e7a va? \U0001F600 \u0645\u0631\u062d\u0628\u0627\n";
    EXPECT_EQ(convert_chinese_script(text, ChineseScript::Traditional), text);
    EXPECT_EQ(convert_chinese_script("", ChineseScript::Simplified), "");
}

TEST(ConvertChineseScript, KeepsEverythingAroundBrokenBytes)
{
    // OpenCC alone would stop at the NUL and refuse the whole text over the bad byte.
    const std::string input = std::string("\u53d1\u5c55\0\u5934\u53d1\xFF\u8f6f\u4ef6 ok", 23);
    // The length 23 is passed because a C string would end at the NUL. U+53D1 becomes U+767C
    // before the NUL but U+9AEE after it, so each stretch has to be converted as words, not
    // character by character.
    const std::string expected = std::string("\u767c\u5c55\0\u982d\u9aee\xFF\u8edf\u4ef6 ok", 23);
    EXPECT_EQ(convert_chinese_script(input, ChineseScript::Traditional), expected);
}

TEST(ConvertChineseScript, SharesOneConverterBetweenThreads)
{
    const std::string input = "\u6211\u4eec\u53bb\u516c\u56ed\u6563\u6b65\u5427";
    const std::string expected = "\u6211\u5011\u53bb\u516c\u5712\u6563\u6b65\u5427";
    std::vector<std::string> results(8);
    {
        // The inner scope matters: jthread joins in its destructor, so every result is written
        // before it is read below. Each thread writes only its own string.
        std::vector<std::jthread> threads;
        for (auto& result : results)
            threads.emplace_back([&] {
                for (int k = 0; k < 20; ++k)
                    result = convert_chinese_script(input, ChineseScript::TraditionalHongKong);
            });
    }
    for (const auto& result : results)
        EXPECT_EQ(result, expected);
}

} // namespace
} // namespace tobrin::engine
