/*
 * Turns a raw transcript into the text to deliver. finish_text runs the local steps in a fixed
 * order, each on the result of the one before, and then, if enabled, the clean-up by a language
 * model, whose failure never costs the user the local text. Replacements and snippets share one
 * phrase matcher: text_word_spans finds the words, phrase_key folds them to a comparable form, and
 * apply_phrase_rules swaps matching runs of words while leaving the text around them untouched.
 */
#include "app/text/final_text.h"

#include "app/core/notice.h"
#include "app/text/cleanup.h"
#include "tobrin-base/ascii_case.h"
#include "tobrin-base/unicode_text.h"
#include "tobrin-base/utf8.h"
#include "tobrin-engine/chinese_script.h"
#include "tobrin-engine/correct.h"
#include "tobrin-engine/fillers.h"
#include "tobrin-engine/language_id.h"
#include "tobrin-engine/text_chars.h"

#include <algorithm>

namespace tobrin::app {

namespace {

constexpr std::string_view kCleanupFailed = "cleanup_failed";

// Marks written above or below letters, and the stretching character U+0640. They count as part of
// a word, so they do not split it, but phrase_key drops them, so a word matches with or without
// them.
bool is_arabic_mark(char32_t c)
{
    return (c >= 0x0610 && c <= 0x061A) || c == 0x0640 || (c >= 0x064B && c <= 0x065F) || c == 0x0670;
}

bool is_word_char(char32_t c)
{
    if (c < 0x80)
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (is_arabic_mark(c))
        return true;
    // The two lower bounds spare a table lookup: above ASCII, the first alphabetic character is
    // U+00AA and the first numeric one U+00B2.
    return (c >= 0xAA && engine::text::is_alphabetic(c)) || (c >= 0xB2 && engine::text::is_numeric(c));
}

// The character at `pos` and its length; a maximal ill-formed part reads as one
// character that is neither a word character nor white space.
struct Char {
    char32_t code_point;
    std::size_t length;
    bool well_formed;
};

// Callers keep pos below the text's size and advance by the returned length. The flag is needed
// because U+FFFD can also occur as a real, well-formed character.
Char char_at(std::string_view text, std::size_t pos)
{
    auto decoded = base::decode_utf8(text.substr(pos));
    if (!decoded.well_formed())
        return { 0xFFFD, decoded.size, false };
    return { decoded.code_point, decoded.size, true };
}

bool only_white_space(std::string_view text)
{
    for (std::size_t pos = 0; pos < text.size();) {
        auto c = char_at(text, pos);
        if (!c.well_formed || !base::is_unicode_white_space(c.code_point))
            return false;
        pos += c.length;
    }
    return true;
}

// Maps the stored setting to the engine's own enumeration; a value outside the enumerators counts
// as Simplified.
engine::ChineseScript engine_script(store::ChineseScript script)
{
    switch (script) {
    case store::ChineseScript::Simplified: return engine::ChineseScript::Simplified;
    case store::ChineseScript::Traditional: return engine::ChineseScript::Traditional;
    case store::ChineseScript::TraditionalTaiwan: return engine::ChineseScript::TraditionalTaiwan;
    case store::ChineseScript::TraditionalHongKong: return engine::ChineseScript::TraditionalHongKong;
    }
    return engine::ChineseScript::Simplified;
}

// The two member pointers say which fields hold the phrase and its substitute, so one conversion
// serves replacements and snippets. Order is kept, since later rules work on the output of earlier
// ones.
template<typename Rule, typename Pattern, typename Output>
std::vector<PhraseRule> phrase_rules(std::span<const Rule> rules, Pattern pattern, Output output)
{
    std::vector<PhraseRule> converted;
    converted.reserve(rules.size());
    for (const auto& rule : rules)
        converted.push_back({ rule.*pattern, rule.*output });
    return converted;
}

} // namespace

// Spans are half-open byte ranges, not character positions: "new, york" gives 0 to 3 and 5 to 9.
// An ill-formed byte sequence ends a word just as punctuation does.
std::vector<TextWordSpan> text_word_spans(std::string_view text)
{
    // No optional for the open word: GCC 12 at -O3 takes its value for uninitialised.
    constexpr std::size_t kNoWord = std::string_view::npos;
    std::vector<TextWordSpan> spans;
    std::size_t start = kNoWord;
    for (std::size_t pos = 0; pos < text.size();) {
        auto c = char_at(text, pos);
        bool word = c.well_formed && is_word_char(c.code_point);
        if (word && start == kNoWord)
            start = pos;
        if (!word && start != kNoWord) {
            spans.push_back({ start, pos });
            start = kNoWord;
        }
        pos += c.length;
    }
    // A word that runs to the end of the text meets no separator to close it in the loop.
    if (start != kNoWord)
        spans.push_back({ start, text.size() });
    return spans;
}

// Two words match when their keys are equal, so a rule and the text must both go through this
// function. The key is for comparison only and never reaches the output.
std::string phrase_key(std::string_view word)
{
    // Most words are ASCII: lowercase them without decoding.
    if (std::ranges::all_of(word, [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        return base::to_ascii_lowercase(word);
    }
    std::u32string folded;
    for (std::size_t pos = 0; pos < word.size();) {
        auto c = char_at(word, pos);
        pos += c.length;
        if (is_arabic_mark(c.code_point))
            continue;
        // Between U+0080 and U+00BF there are no capital letters, so in this range only A to Z
        // need changing.
        if (c.code_point <= 0xBF) {
            char32_t lower = c.code_point >= 'A' && c.code_point <= 'Z' ? c.code_point + ('a' - 'A') : c.code_point;
            folded.push_back(lower);
        } else {
            engine::text::append_lowercase(folded, c.code_point);
        }
    }
    std::string key;
    // Spelling variants that are often used for one another are merged: a word written with U+0623
    // and the same word with U+0627 get one key.
    for (char32_t c : folded) {
        switch (c) {
        case 0x0622:
        case 0x0623:
        case 0x0625:
        case 0x0671:
            c = 0x0627; // alef with madda or hamza, alef wasla: plain alef
            break;
        case 0x0629:
            c = 0x0647; // teh marbuta: heh
            break;
        case 0x0649:
            c = 0x064A; // alef maksura: yeh
            break;
        default: break;
        }
        base::append_utf8(key, c);
    }
    return key;
}

// Rules run one after another over the whole text, so "a" to "b" followed by "b" to "c" turns "a"
// into "c". Within one rule the inserted output is not searched again, so a rule whose output
// contains its own phrase still ends.
std::string apply_phrase_rules(std::string_view text, std::span<const PhraseRule> rules)
{
    std::string current(text);
    // The words of the current text and their keys, read again only after a rule
    // changed the text: most rules match nothing.
    std::vector<TextWordSpan> words;
    std::vector<std::string> keys;
    bool stale = true;
    for (const auto& rule : rules) {
        std::vector<std::string> pattern;
        for (const auto& span : text_word_spans(rule.pattern))
            pattern.push_back(phrase_key(rule.pattern.substr(span.start, span.end - span.start)));
        // A phrase without a single word character, such as "..." or an empty one, is skipped.
        // With k at 0 the loop below would match without advancing, and words[i + k - 1] would be
        // out of range.
        if (pattern.empty())
            continue;
        if (stale) {
            words = text_word_spans(current);
            keys.clear();
            keys.reserve(words.size());
            for (const auto& span : words)
                keys.push_back(phrase_key(std::string_view(current).substr(span.start, span.end - span.start)));
            stale = false;
        }

        const std::size_t k = pattern.size();
        std::string output;
        std::size_t copied = 0;
        bool matched_any = false;
        // Written as a sum because words.size() - k would wrap around when the text has fewer
        // words than the phrase.
        for (std::size_t i = 0; i + k <= words.size();) {
            bool matches = true;
            for (std::size_t j = 0; j < k && matches; ++j)
                matches = keys[i + j] == pattern[j];
            // Words of a phrase are apart by white space only: "new-york" and
            // "new, york" are not the phrase "new york".
            for (std::size_t j = 0; j + 1 < k && matches; ++j) {
                std::string_view gap = std::string_view(current).substr(words[i + j].end,
                                                                        words[i + j + 1].start - words[i + j].end);
                matches = only_white_space(gap);
            }
            if (!matches) {
                ++i;
                continue;
            }
            // For "go to new york now" with "new york" to "NYC", the match starts at word 2: bytes
            // 0 to 6 are copied, then "NYC", and copied becomes 14. The tail " now" is added after
            // the loop.
            output.append(current, copied, words[i].start - copied);
            output.append(rule.output);
            copied = words[i + k - 1].end;
            // Matches do not overlap: the phrase "a a" in "a a a" takes the first two words and
            // leaves the third.
            i += k;
            matched_any = true;
        }
        if (!matched_any)
            continue;
        output.append(current, copied);
        current = std::move(output);
        // The spans are offsets into the old text and must not be used on the new one.
        stale = true;
    }
    return current;
}

std::string apply_phrase_rules(std::string_view text, std::span<const store::Replacement> replacements)
{
    auto rules = phrase_rules(replacements, &store::Replacement::from, &store::Replacement::to);
    return apply_phrase_rules(text, std::span<const PhraseRule>(rules));
}

std::string apply_phrase_rules(std::string_view text, std::span<const store::Snippet> snippets)
{
    auto rules = phrase_rules(snippets, &store::Snippet::trigger, &store::Snippet::text);
    return apply_phrase_rules(text, std::span<const PhraseRule>(rules));
}

// Uses the real request, so this call can block for as long as the service takes; the other
// overload accepts any runner.
FinalText finish_text(const store::Settings& settings, std::string_view text, std::optional<std::string> language)
{
    return finish_text(settings, text, std::move(language), run_cleanup);
}

FinalText finish_text(const store::Settings& settings, std::string_view raw, std::optional<std::string> language,
                      const CleanupRunner& cleanup)
{
    std::string text(base::trim_unicode_white_space(raw));
    if (!settings.custom_words.empty())
        text = engine::correct_custom_words(text, settings.custom_words);
    // Runs before language detection, so the language is judged on the corrected wording. Snippets
    // come after filler removal and script conversion, which therefore leave the expanded text
    // alone.
    text = apply_phrase_rules(text, std::span<const store::Replacement>(settings.replacements));
    // A language given by the caller is taken as it is; detection fills in only a missing one.
    if (!language)
        language = engine::detect_text_language(text, settings.spoken_languages);
    if (settings.remove_fillers)
        text = engine::remove_fillers(text, language);
    // An unknown language does not prevent the conversion; a known one other than "zh" or "yue"
    // does.
    if (settings.chinese_script && (!language || *language == "zh" || *language == "yue"))
        text = engine::convert_chinese_script(text, engine_script(*settings.chinese_script));
    text = apply_phrase_rules(text, std::span<const store::Snippet>(settings.snippets));

    // The text may have become empty through the steps above, and then no request is made.
    if (!settings.cleanup.enabled || text.empty())
        return { std::move(text), std::nullopt, std::nullopt };
    auto cleaned = cleanup(settings, text);
    // The failure travels as a warning beside the finished local text, with the service's detail
    // attached.
    if (!cleaned)
        return { std::move(text), std::nullopt, std::nullopt,
                 Notice::warning(std::string(kCleanupFailed), cleaned.error().detail()) };
    // An empty answer would erase the dictation, so the local text is kept, without a notice.
    if (cleaned->empty())
        return { std::move(text), std::nullopt, std::nullopt };
    std::optional<std::string> raw_text;
    // The text before clean-up is returned only if the model changed something. It is moved from
    // only after the comparison, while the prompt id is reported in both cases.
    if (*cleaned != text)
        raw_text = std::move(text);
    return { std::move(*cleaned), std::move(raw_text), settings.cleanup.prompt_id };
}

} // namespace tobrin::app
