/*
 * Checks the conversions from page values to stored ones by calling each directly, without a whole
 * patch. Texts and numbers run through tables or short lists, while profiles, lists and prompts
 * are compared as converted records. Refusals are compared by their exact text, which names the
 * page's key, so rewording a message breaks these tests.
 */
#include "app/settings/settings_from_ui.h"
#include "app/text/cleanup_prompts.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

using namespace tobrin::app;
namespace store = tobrin::store;

TEST(PlainFloatText, FewestDigitsWithoutExponent)
{
    struct Case {
        float value;
        std::string_view text;
    };
    // 123456789 has no exact float; the nearest is 123456792, and 123456790 is enough digits to
    // lead back to it. The small and large values show that no exponent is written.
    const Case cases[] = {
        { 1.5f, "1.5" },
        { 2.0f, "2" },
        { -0.1f, "-0.1" },
        { 1.0000002f, "1.0000002" },
        { 1e20f, "100000000000000000000" },
        { 1.5e-7f, "0.00000015" },
        { -3.25e-5f, "-0.0000325" },
        { 123456789.0f, "123456790" },
        { std::numeric_limits<float>::quiet_NaN(), "NaN" },
        { std::numeric_limits<float>::infinity(), "inf" },
        { -std::numeric_limits<float>::infinity(), "-inf" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(plain_float_text(c.value), c.text);
        // NaN is not equal to itself, so reading back is tried for finite values only.
        if (std::isfinite(c.value)) {
            EXPECT_EQ(std::stof(std::string(c.text)), c.value); // reads back as the same float
        }
    }
}

TEST(ParseAccelerator, ExactWordsAndAnUnsignedDeviceNumber)
{
    struct Case {
        std::string_view text;
        // Unset where the text must be refused. This differs from an accepted choice whose device
        // is unset, as for `cpu` and `auto`.
        std::optional<AcceleratorChoice> choice;
    };
    // The device number must fit 32 unsigned bits: 4294967295 passes, and 4294967296 is refused
    // instead of wrapping to 0. Leading zeros and a plus sign are accepted; a minus, a space or
    // trailing text is not.
    const Case cases[] = {
        { "cpu", AcceleratorChoice { false, std::nullopt } },
        { "auto", AcceleratorChoice { true, std::nullopt } },
        { "gpu:0", AcceleratorChoice { true, 0u } },
        { "gpu:007", AcceleratorChoice { true, 7u } },
        { "gpu:+3", AcceleratorChoice { true, 3u } },
        { "gpu:4294967295", AcceleratorChoice { true, 4294967295u } },
        { "gpu:4294967296", std::nullopt },
        { "gpu:99999999999999999999", std::nullopt },
        { "gpu:", std::nullopt },
        { "gpu:+", std::nullopt },
        { "gpu:-1", std::nullopt },
        { "gpu:1x", std::nullopt },
        { "gpu: 1", std::nullopt },
        { "GPU:1", std::nullopt },
        { "Auto", std::nullopt },
        { "", std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto parsed = parse_accelerator(c.text);
        if (c.choice) {
            ASSERT_TRUE(parsed.has_value());
            EXPECT_EQ(*parsed, *c.choice);
        } else {
            ASSERT_FALSE(parsed.has_value());
            EXPECT_EQ(parsed.error().message(), fmt::format("invalid value `{}` for accelerator", c.text));
        }
    }
}

TEST(ParseChineseScript, PageWordsOnly)
{
    // `none` is a success that holds an empty optional, not a refusal; value() would throw on a
    // refusal.
    EXPECT_EQ(parse_chinese_script("none").value(), std::nullopt);
    EXPECT_EQ(parse_chinese_script("traditionalTw").value(), store::ChineseScript::TraditionalTaiwan);
    EXPECT_EQ(parse_chinese_script("traditionalHk").value(), store::ChineseScript::TraditionalHongKong);
    EXPECT_EQ(parse_chinese_script("simplified").value(), store::ChineseScript::Simplified);
    auto stored_word = parse_chinese_script("traditional_taiwan");
    ASSERT_FALSE(stored_word.has_value());
    EXPECT_EQ(stored_word.error().message(), "invalid value `traditional_taiwan` for chineseScript");
}

TEST(CharacterChecks, LanguageCodesPageLanguageAndVersion)
{
    EXPECT_FALSE(has_bad_language_code({}));
    EXPECT_FALSE(has_bad_language_code({ "en", "yue" }));
    // In UTF-8 the last entry is three bytes long, the same as `yue`, so a length check alone
    // would let it through.
    for (const char* bad : { "EN", "e", "engl", "e1", "", "\u00e9n" }) {
        SCOPED_TRACE(bad);
        // The bad code stands after a good one, so a check of the first entry only would fail
        // here.
        EXPECT_TRUE(has_bad_language_code({ "en", bad }));
    }
    EXPECT_FALSE(has_bad_ui_language_char(""));
    EXPECT_FALSE(has_bad_ui_language_char("pt-BR"));
    EXPECT_TRUE(has_bad_ui_language_char("pt_BR"));
    EXPECT_TRUE(has_bad_ui_language_char("fr\u00e9"));
    // Only characters are judged here, so an empty version passes; the patch refuses it by a
    // separate rule.
    EXPECT_FALSE(has_bad_version_char(""));
    EXPECT_FALSE(has_bad_version_char("1.4.0-beta+2"));
    EXPECT_TRUE(has_bad_version_char("1.4 beta"));
    EXPECT_TRUE(has_bad_version_char("1.4/0"));
}

TEST(ProfileFromUi, ChecksLanguagesThenConvertsInOrder)
{
    // One profile covers several conversions: the name is trimmed, LeftMeta becomes `Cmd`, a blank
    // key becomes `Space`, and empty ids become unset.
    UiProfile page { "  Work  ", UiTrigger { UiTrigger::Combo { { "LeftMeta" }, " " } }, { "en" }, "gemini", "", "" };
    auto profile = profile_from_ui(page);
    ASSERT_TRUE(profile.has_value());
    EXPECT_EQ(*profile, (store::Profile { "Work",
                                          store::Trigger::combo({ "Cmd" }, "Space"),
                                          { "en" },
                                          store::EngineMode::Gemini,
                                          std::nullopt,
                                          std::nullopt }));

    page.model_id = " tiny "; // ids are not trimmed
    EXPECT_EQ(profile_from_ui(page)->model_id, " tiny ");

    // Languages and engine mode are now both wrong, and the languages are reported. Mending them
    // brings out the engine error.
    page.spoken_languages = { "en", "DE" };
    page.engine_mode = "Gemini";
    EXPECT_EQ(profile_from_ui(page).error().message(), "invalid value `en,DE` for profiles.spokenLanguages");
    page.spoken_languages = { "en" };
    EXPECT_EQ(profile_from_ui(page).error().message(), "invalid value `Gemini` for profiles.engineMode");

    std::vector<UiProfile> list { page };
    list.front().engine_mode = "local";
    // The first profile is valid and the second is not, so the list must fail with the second
    // one's error.
    list.push_back(page);
    EXPECT_EQ(profiles_from_ui(list).error().message(), "invalid value `Gemini` for profiles.engineMode");
}

TEST(ListsFromUi, DropWhatTheUserCannotMeanAndKeepOrder)
{
    // The ideographic space and the no-break space count as blank, so a word made of them is
    // dropped. Repeated words stay.
    EXPECT_EQ(custom_words_from_ui({ "  Tobrin ", "", "\t", "x", "x", "\u3000\u00a0" }),
              (std::vector<std::string> { "Tobrin", "x", "x" }));
    // Only `from` is trimmed and must not be blank; `to` keeps its spaces and may be empty.
    EXPECT_EQ(replacements_from_ui({ { "  ", "gone" }, { " teh ", " the " }, { "b", "" } }),
              (std::vector<store::Replacement> { { "teh", " the " }, { "b", "" } }));
    // An empty text drops the snippet, but a text of two spaces is kept as it is.
    EXPECT_EQ(snippets_from_ui({ { "sig", "" }, { " ", "text" }, { " gap ", "  " } }),
              (std::vector<store::Snippet> { { "gap", "  " } }));
}

TEST(CustomPromptsFromUi, StoresOnlyWhatDiffersFromTheBuiltIns)
{
    auto builtin = builtin_cleanup_prompts();
    auto page = [](const CleanupPrompt& p) { return UiPrompt { p.id, p.name, p.prompt }; };

    // The view sent back unchanged stores nothing.
    std::vector<UiPrompt> all;
    for (const auto& prompt : builtin)
        all.push_back(page(prompt));
    EXPECT_TRUE(custom_prompts_from_ui(all).empty());

    // An edited built-in is stored under its id; a user's own after it; a deleted
    // built-in is simply absent and comes back in the next view.
    std::vector<UiPrompt> edited { page(builtin[0]),
                                   { "professional", "Professional", "Be formal." },
                                   { "mine", "Mine", "x" } };
    EXPECT_EQ(custom_prompts_from_ui(edited),
              (std::vector<store::PromptSetting> { { "professional", "Professional", "Be formal." },
                                                   { "mine", "Mine", "x" } }));
    // Four built-ins plus `mine`: the edited built-in takes the place of its original instead of
    // adding a sixth entry.
    EXPECT_EQ(cleanup_prompts(custom_prompts_from_ui(edited)).size(), 5u);

    // Ids are compared with letter case, so `Mine` is not found.
    EXPECT_TRUE(prompt_list_has_id(edited, "mine"));
    EXPECT_FALSE(prompt_list_has_id(edited, "Mine"));
}
