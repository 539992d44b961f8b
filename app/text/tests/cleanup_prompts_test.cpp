/*
 * Checks the texts a user can pick for the clean-up and the words that name its cloud providers.
 * The first test looks at the built-in list on its own, the second at how a user's list is merged
 * into it, and the third at which provider words are taken and what message a refused one gives.
 * The tests share no state. What they expect is written out here, so a change to a built-in text
 * has to be matched by hand.
 */
#include "app/text/cleanup_prompts.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

using namespace tobrin::app;
using tobrin::store::CleanupProvider;
using tobrin::store::PromptSetting;

TEST(BuiltinCleanupPrompts, AreTheFourFixedInstructionsInOrder)
{
    struct Expected {
        std::string_view id;
        std::string_view name;
        std::size_t bytes;
    };
    // Byte lengths of the published texts: a lost character, a typographic apostrophe
    // or a mangled Arabic word changes them.
    const Expected expected[] = {
        { "clean_up", "Clean up", 467 },
        { "professional", "Professional", 339 },
        { "casual", "Casual message", 288 },
        { "bullets", "Bullet points", 253 },
    };
    auto prompts = builtin_cleanup_prompts();
    // A hard stop, because the loop indexes `expected` by the number of prompts and would read
    // past its four entries if the list had grown.
    ASSERT_EQ(prompts.size(), 4u);
    for (std::size_t i = 0; i < prompts.size(); ++i) {
        SCOPED_TRACE(expected[i].id);
        EXPECT_EQ(prompts[i].id, expected[i].id);
        EXPECT_EQ(prompts[i].name, expected[i].name);
        EXPECT_EQ(prompts[i].prompt.size(), expected[i].bytes);
        // U+2019 takes three bytes in UTF-8 against one for the ASCII apostrophe, so a single swap
        // would also show as a length two too high; this check names the cause.
        EXPECT_EQ(prompts[i].prompt.find("\u2019"), std::string::npos);
    }
    EXPECT_NE(prompts[0].prompt.find("you know, \u064a\u0639\u0646\u064a, \u0627\u0647, \u0627\u0645\u0645)."),
              std::string::npos);
    EXPECT_NE(prompts[3].prompt.find("each line starting with \"- \". Remove"), std::string::npos);
}

TEST(CleanupPrompts, UserPromptsReplaceBySameIdInPlaceOrAppend)
{
    // Flattens each prompt to "id=name", so that one comparison covers the merged names and their
    // order. The prompt text is left out here; the check after the loop covers it.
    auto ids = [](const std::vector<CleanupPrompt>& prompts) {
        std::vector<std::string> out;
        for (const auto& p : prompts)
            out.push_back(p.id + "=" + p.name);
        return out;
    };
    struct Case {
        const char* name;
        std::vector<PromptSetting> custom;
        std::vector<std::string> expected;
    };
    // The repeated id traced: "mine" is appended as fifth entry and "other" as sixth, then the
    // second "mine" overwrites the fifth instead of adding a seventh.
    const Case cases[] = {
        { "none",
          {},
          { "clean_up=Clean up", "professional=Professional", "casual=Casual message", "bullets=Bullet points" } },
        { "replaces a built-in where it stands",
          { { "professional", "Formal", "be formal" } },
          { "clean_up=Clean up", "professional=Formal", "casual=Casual message", "bullets=Bullet points" } },
        { "appends a new id after the built-ins",
          { { "haiku", "Haiku", "write a haiku" } },
          { "clean_up=Clean up", "professional=Professional", "casual=Casual message", "bullets=Bullet points",
            "haiku=Haiku" } },
        { "a repeated new id keeps the first place and the later text",
          { { "mine", "First", "a" }, { "other", "Other", "b" }, { "mine", "Second", "c" } },
          { "clean_up=Clean up", "professional=Professional", "casual=Casual message", "bullets=Bullet points",
            "mine=Second", "other=Other" } },
        { "ids compare byte for byte",
          { { "Clean_up", "Shouty", "x" }, { "clean_up ", "Spaced", "y" } },
          { "clean_up=Clean up", "professional=Professional", "casual=Casual message", "bullets=Bullet points",
            "Clean_up=Shouty", "clean_up =Spaced" } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ids(cleanup_prompts(c.custom)), c.expected);
    }
    auto replaced = cleanup_prompts({ { "clean_up", "Mine", "my instruction" } });
    EXPECT_EQ(replaced[0].prompt, "my instruction");
}

TEST(ParseCloudProvider, TakesThePageWordsExactly)
{
    EXPECT_EQ(parse_cloud_provider("gemini"), CleanupProvider::Gemini);
    EXPECT_EQ(parse_cloud_provider("openai"), CleanupProvider::OpenAi);
    EXPECT_EQ(parse_cloud_provider("anthropic"), CleanupProvider::Anthropic);
    EXPECT_EQ(parse_cloud_provider("openaiCompatible"), CleanupProvider::OpenAiCompatible);
    // Near misses: other capitals, a trailing blank or line feed, underscores. They show that a
    // word is neither trimmed nor folded before it is compared, and that the message quotes it
    // unchanged.
    for (std::string_view refused : { "OpenAI", "openai ", "open_ai", "open_ai_compatible", "", "gemini\n" }) {
        SCOPED_TRACE(refused);
        auto parsed = parse_cloud_provider(refused);
        // The error may be read only when there is no value, so the test must stop here otherwise.
        ASSERT_FALSE(parsed.has_value());
        EXPECT_EQ(parsed.error().message(), fmt::format("unknown provider `{}`", refused));
    }
}
