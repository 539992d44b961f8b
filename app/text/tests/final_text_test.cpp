// The final-text pipeline: its steps' order, the phrase rules of replacements and
// snippets, and the clean-up's outcomes.

#include "app/text/final_text.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

using namespace tobrin::app;
using tobrin::store::Replacement;
using tobrin::store::Settings;
using tobrin::store::Snippet;

namespace {

// Filler removal is switched off, so that a case meets it only when it asks for it. The rest stays
// at the defaults of Settings.
Settings plain_settings()
{
    Settings settings;
    settings.remove_fillers = false;
    return settings;
}

// A clean-up that answers from a script and keeps what it was given.
struct ScriptedCleanup {
    std::expected<std::string, TextError> answer;
    // One entry per call, in order, so the size is also the number of calls.
    std::vector<std::string> received;

    CleanupRunner runner()
    {
        // The runner holds a pointer to this object, which therefore has to stay in place and
        // outlive the runner. The text is copied, because a view kept after the call could dangle.
        return [this](const Settings&, std::string_view text) {
            received.emplace_back(text);
            return answer;
        };
    }
};

// Runs the pipeline for cases with the clean-up off. The script answers with an error, so a
// clean-up that ran by mistake would show twice: as a received text and as a notice.
FinalText finish(const Settings& settings, std::string_view text, std::optional<std::string> language = std::nullopt)
{
    ScriptedCleanup cleanup { std::unexpected(TextError(TextErrorKind::Service, "not expected")), {} };
    auto result = finish_text(settings, text, std::move(language), cleanup.runner());
    EXPECT_TRUE(cleanup.received.empty()) << "clean-up ran although disabled";
    EXPECT_FALSE(result.cleanup_notice);
    return result;
}

} // namespace

TEST(FinishText, RunsItsStepsInOrder)
{
    struct Case {
        const char* name;
        Settings settings;
        std::string text;
        std::optional<std::string> language;
        std::string expected;
    };
    // Builds a case's settings inside the table: `change` alters a fresh set from plain_settings,
    // so no case sees what another one changed.
    auto with = [](auto change) {
        Settings settings = plain_settings();
        change(settings);
        return settings;
    };
    const Case cases[] = {
        { "white space only becomes empty", plain_settings(), " \t\u3000\n ", std::nullopt, "" },
        { "trimmed at both ends, inside untouched", plain_settings(), "\u00a0 two  spaces\t\n", std::nullopt,
          "two  spaces" },
        // The correction comes first: the replacement only sees the corrected word.
        { "correction before replacements", with([](Settings& s) {
              // "Kubernets" is corrected to "Kubernetes", whose key equals that of the pattern
              // "kubernetes", and so becomes "K8s". In the opposite order the replacement would
              // find nothing and "Kubernetes" would remain.
              s.custom_words = { "Kubernetes" };
              s.replacements = { { "kubernetes", "K8s" } };
          }),
          "deploy on Kubernets today", "en", "deploy on K8s today" },
        // A later rule sees what an earlier one wrote; snippets come after replacements.
        { "replacements before snippets", with([](Settings& s) {
              // Traced: "brb" becomes "be right back", then the snippet takes the two words "right
              // back" and leaves "be soon".
              s.replacements = { { "brb", "be right back" } };
              s.snippets = { { "right back", "soon" } };
          }),
          "brb", "en", "be soon" },
        // The fillers are gone before the snippets run, so a snippet named after one
        // never fires.
        { "fillers before snippets", with([](Settings& s) {
              // Were the snippets run first, "um" would turn into "UMBRELLA" and stay in the text.
              s.remove_fillers = true;
              s.snippets = { { "um", "UMBRELLA" } };
          }),
          "um send it", "en", "send it" },
        // "er" is a filler in English only: the language decides, whoever names it.
        { "caller's language steers the fillers", with([](Settings& s) { s.remove_fillers = true; }), "er kommt heute",
          "de", "er kommt heute" },
        { "english fillers", with([](Settings& s) { s.remove_fillers = true; }), "er kommt heute", "en",
          "kommt heute" },
        { "identified language steers the fillers", with([](Settings& s) {
              s.remove_fillers = true;
              // German is the one candidate here, so the text counts as German although the caller
              // names no language, and "er" stays.
              s.spoken_languages = { "de" };
          }),
          "er kommt heute", std::nullopt, "er kommt heute" },
        { "no conversion for another language",
          with([](Settings& s) { s.chinese_script = tobrin::store::ChineseScript::Simplified; }), "\u6f22\u8a9e", "en",
          "\u6f22\u8a9e" },
        { "conversion for zh", with([](Settings& s) { s.chinese_script = tobrin::store::ChineseScript::Simplified; }),
          "\u6f22\u8a9e", "zh", "\u6c49\u8bed" },
        { "conversion for yue", with([](Settings& s) { s.chinese_script = tobrin::store::ChineseScript::Simplified; }),
          "\u6f22\u8a9e", "yue", "\u6c49\u8bed" },
        { "language words are compared exactly",
          with([](Settings& s) { s.chinese_script = tobrin::store::ChineseScript::Simplified; }), "\u6f22\u8a9e", "ZH",
          "\u6f22\u8a9e" },
        // With no language known at all (nothing identified among the user's), the
        // conversion runs.
        { "conversion without a language", with([](Settings& s) {
              s.chinese_script = tobrin::store::ChineseScript::Traditional;
              s.spoken_languages = { "xx" };
          }),
          "\u6c49\u8bed", std::nullopt, "\u6f22\u8a9e" },
        { "ill-formed bytes are kept", with([](Settings& s) {
              // 0xFF, 0xFE and the lone 0xC3 are not valid UTF-8. They separate words and are
              // copied through, so "new york" is still found between them.
              s.replacements = { { "new york", "NYC" } };
          }),
          "a\xff\xfe b new york \xc3", std::nullopt, "a\xff\xfe b NYC \xc3" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = finish(c.settings, c.text, c.language);
        // The two empty members also state that neither a raw text nor a prompt id is recorded
        // while the clean-up is off.
        EXPECT_EQ(result, (FinalText { c.expected, std::nullopt, std::nullopt }));
    }
}

TEST(FinishText, RecordsWhatTheCleanUpChanged)
{
    struct Case {
        const char* name;
        std::expected<std::string, TextError> answer;
        FinalText expected;
    };
    // The expected members are text, raw text and prompt id. The id tells that the clean-up
    // answered, the raw text that it changed something: "Send it." against "send it" sets both, an
    // equal answer sets only the id, and an empty answer sets neither.
    const Case cases[] = {
        { "changed", std::string("Send it."), { "Send it.", "send it", "professional" } },
        { "unchanged", std::string("send it"), { "send it", std::nullopt, "professional" } },
        { "empty answer keeps the text", std::string(""), { "send it", std::nullopt, std::nullopt } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Settings settings = plain_settings();
        settings.cleanup.enabled = true;
        settings.cleanup.prompt_id = "professional";
        // The pattern is one word and the text has two, so this snippet must not fire; otherwise
        // the clean-up would receive "unused".
        settings.snippets = { { "sendit", "unused" } };
        ScriptedCleanup cleanup { c.answer, {} };
        EXPECT_EQ(finish_text(settings, "  send it ", std::nullopt, cleanup.runner()), c.expected);
        // One call, and with the trimmed text rather than the one passed in.
        EXPECT_EQ(cleanup.received, std::vector<std::string> { "send it" });
    }
}

TEST(FinishText, AFailedCleanUpWarnsAndKeepsTheText)
{
    Settings settings = plain_settings();
    settings.cleanup.enabled = true;
    settings.cleanup.prompt_id = "missing";
    ScriptedCleanup cleanup { std::unexpected(TextError(TextErrorKind::NoKey, "No gemini API key")), {} };
    auto result = finish_text(settings, "hello", "en", cleanup.runner());
    // A prompt id is configured but not recorded, since no answer came. The notice carries the
    // error's message as its detail.
    EXPECT_EQ(result, (FinalText { "hello", std::nullopt, std::nullopt,
                                   Notice::warning("cleanup_failed", "No gemini API key") }));
    // The notice is dereferenced next, so the test must stop here if there is none.
    ASSERT_TRUE(result.cleanup_notice);
    // Compared as parsed trees, so the order of the members in the written text does not matter.
    EXPECT_EQ(
        nlohmann::json::parse(write_notice_json(*result.cleanup_notice)),
        (nlohmann::json { { "kind", "warning" }, { "code", "cleanup_failed" }, { "detail", "No gemini API key" } }));

    // An empty text is never sent.
    EXPECT_EQ(finish_text(settings, " \n", std::nullopt, cleanup.runner()), FinalText {});
    // The one call is the one for "hello"; the white-space text added none.
    EXPECT_EQ(cleanup.received.size(), 1u);
}

TEST(ApplyPhraseRules, MatchesWholeWordsIgnoringCaseAndMarks)
{
    struct Case {
        const char* name;
        std::vector<Replacement> rules;
        std::string text;
        std::string expected;
    };
    // Shared by the cases that vary what stands between the two words: more blanks or a line break
    // keep the run whole, a hyphen or a comma breaks it.
    const std::vector<Replacement> new_york { { "new york", "New York City" } };
    // In "a a a a a" words one and two make the first match, three and four the second, and the
    // fifth has no partner, which gives "b b a". U+1E9E lowers to U+00DF, so the capitals get the
    // same key as the pattern for "street". The combining acute after "cafe" is a separator: the
    // word in front of it matches, and the mark is left standing behind the output.
    const Case cases[] = {
        { "case and spacing", new_york, "we flew to NEW   York.", "we flew to New York City." },
        { "line break between words", new_york, "new\nyork", "New York City" },
        { "hyphen joins", new_york, "new-york", "new-york" },
        { "comma joins", new_york, "new, york", "new, york" },
        { "no word in the pattern", { { "!!!", "bang" } }, "wow!!! !!!", "wow!!! !!!" },
        { "whole words only", { { "cat", "dog" } }, "category cat cats", "category dog cats" },
        { "apostrophe separates", { { "don", "do" } }, "don't", "do't" },
        { "output as written", { { "api", "API" } }, "the Api", "the API" },
        { "left to right without overlaps", { { "a a", "b" } }, "a a a a a", "b b a" },
        { "output not matched again by its rule", { { "x", "x x" } }, "x", "x x" },
        { "later rules see earlier outputs",
          { { "brb", "be right back" }, { "right", "correct" } },
          "brb",
          "be correct back" },
        { "Arabic vowel marks and tatweel",
          { { "\u0643\u062a\u0627\u0628", "BOOK" } },
          "\u0643\u0650\u062a\u064e\u0627\u0628 \u0643\u062a\u0640\u0627\u0628",
          "BOOK BOOK" },
        { "Arabic letter forms",
          { { "\u0623\u062d\u0645\u062f \u0645\u062f\u0631\u0633\u0629", "X" } },
          "\u0627\u062d\u0645\u062f \u0645\u062f\u0631\u0633\u0647",
          "X" },
        { "alef maksura", { { "\u0639\u0644\u0649", "Y" } }, "\u0639\u0644\u064a", "Y" },
        { "full lowercase above U+00BF", { { "stra\u00dfe", "street" } }, "STRA\u1e9eE", "street" },
        { "Latin-1 capitals", { { "\u00e4rger", "trouble" } }, "\u00c4RGER", "trouble" },
        { "a combining mark of another script splits the word",
          { { "cafe", "coffee" } },
          "cafe\u0301",
          "coffee\u0301" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(apply_phrase_rules(c.text, std::span<const Replacement>(c.rules)), c.expected);
    }
}

TEST(TextWordSpans, SplitsOnEverythingButWordCharacters)
{
    // "x²" holds a superscript digit, "±" is a symbol, the Arabic word carries a
    // fatha, and 0xFF is no UTF-8 at all.
    std::string text = "x\u00b2 \u00b15 \u0643\u064e\u062a\xffok";
    // Offsets count bytes. "x" and the two-byte superscript fill 0 to 3; the symbol at 4 and 5 is
    // no word, so "5" stands alone at 6. Two Arabic letters and the fatha, two bytes each, run
    // from 8 to 14, and the stray byte at 14 separates them from "ok".
    std::vector<TextWordSpan> expected { { 0, 3 }, { 6, 7 }, { 8, 14 }, { 15, 17 } };
    EXPECT_EQ(text_word_spans(text), expected);
}
