/*
 * Removes hesitation words token by token while keeping the sentence around them intact. Each
 * token is split into opening marks, core and closing marks; the core is reduced to runs of
 * repeated characters and matched against Arabic or English forms. Tokens that stay are collected
 * in a list, so that a filler's sentence mark can still be added to the word before it. Opening
 * marks and a capital travel the other way, held in two variables until the next kept word takes
 * them.
 */
#include "tobrin-engine/fillers.h"

#include "tobrin-base/ascii_case.h"
#include "tobrin-base/unicode_text.h"
#include "tobrin-base/utf8.h"
#include "tobrin-engine/text_chars.h"

#include <algorithm>

namespace tobrin::engine {

namespace {

// The straight quote and the apostrophe are in this set and in the closing one; `split_token`
// strips from the front first, so a token made only of them counts as opening.
bool is_opening_mark(char32_t c)
{
    switch (c) {
    case U'"':
    case U'\'':
    case U'(':
    case U'[':
    case U'\u00A1':
    case U'\u00AB':
    case U'\u00BF':
    case U'\u201C': return true;
    default: return false;
    }
}

bool is_closing_mark(char32_t c)
{
    switch (c) {
    case U'!':
    case U'"':
    case U'\'':
    case U')':
    case U',':
    case U'-':
    case U'.':
    case U':':
    case U';':
    case U'?':
    case U']':
    case U'\u00BB':
    case U'\u060C':
    case U'\u061B':
    case U'\u061F':
    case U'\u2014':
    case U'\u201D':
    case U'\u2026': return true;
    default: return false;
    }
}

bool is_sentence_end(char32_t c)
{
    return c == U'.' || c == U'!' || c == U'?' || c == U'\u2026' || c == U'\u061F';
}

// What a removed filler leaves dangling at the end of the word before it.
bool is_dangling_separator(char32_t c)
{
    switch (c) {
    case U',':
    case U'-':
    case U':':
    case U';':
    case U'\u060C':
    case U'\u061B':
    case U'\u2014': return true;
    default: return false;
    }
}

// The first range also holds U+0640, the stretching stroke, so a token with that character is
// judged by the Arabic rules.
bool is_arabic_letter(char32_t c)
{
    return (c >= 0x0621 && c <= 0x064A) || (c >= 0x0671 && c <= 0x06D3);
}

// These are dropped before runs are counted; otherwise a vowel sign or stretching stroke between
// two equal letters would split their run and lower its count.
bool is_arabic_vowel_mark(char32_t c)
{
    return (c >= 0x064B && c <= 0x0652) || c == 0x0640;
}

// Without a language the answer is false, which leaves the ambiguous short forms in the text.
bool is_english(std::optional<std::string_view> language)
{
    return language && base::equals_ignoring_ascii_case(*language, "en");
}

// `form` and `counts` run in parallel: `counts[i]` is the length of the run that `form[i]` stands
// for. "hmmm" becomes "hm" with counts 1 and 3.
struct Collapsed {
    std::u32string form;
    std::vector<std::size_t> counts;

    // Looks at the first run of the character only; zero means it does not occur.
    std::size_t count_of(char32_t c) const
    {
        for (std::size_t i = 0; i < form.size(); ++i)
            if (form[i] == c)
                return counts[i];
        return 0;
    }
};

Collapsed collapse(std::u32string_view text)
{
    Collapsed out;
    for (char32_t c : text) {
        if (!out.form.empty() && out.form.back() == c) {
            ++out.counts.back();
        } else {
            out.form.push_back(c);
            out.counts.push_back(1);
        }
    }
    return out;
}

// The collapsed form selects the rule and the run lengths decide. A core of nothing but vowel
// marks leaves an empty form, which matches no rule.
bool is_arabic_filler(std::u32string_view core)
{
    std::u32string bare;
    for (char32_t c : core)
        if (!is_arabic_vowel_mark(c))
            bare.push_back(c);
    const Collapsed runs = collapse(bare);
    const std::size_t meem = runs.count_of(U'\u0645');
    const std::u32string& form = runs.form;
    if (form == U"\u0645")
        return meem >= 3;
    if (form == U"\u0627")
        return runs.counts[0] >= 2;
    // With plain alef or hamza below, two meems suffice: امم has counts 1 and 2 and is a filler,
    // while ام stays.
    if (form == U"\u0627\u0645" || form == U"\u0625\u0645")
        return meem >= 2;
    // These spellings need a third meem, because أمم with two is an ordinary word meaning
    // "nations".
    if (form == U"\u0623\u0645" || form == U"\u0622\u0645")
        return meem >= 3;
    if (form == U"\u0627\u0647" || form == U"\u0622\u0647")
        return true;
    if (form == U"\u0647\u0645")
        return meem >= 3;
    return false;
}

bool is_english_filler(std::u32string_view core, bool english)
{
    // A word shouted in capitals ('UM', 'ER') is more likely an acronym than a pause.
    if (core.size() >= 2 && std::ranges::all_of(core, text::is_upper_letter))
        return false;
    // Lowering comes before collapsing so that "Uum" forms the runs "uu" and "m" instead of three
    // separate ones.
    std::u32string lower;
    for (char32_t c : core)
        text::append_lowercase(lower, c);
    const Collapsed runs = collapse(lower);
    const std::u32string& form = runs.form;
    if (form == U"uh" || form == U"uhm" || form == U"erm")
        return true;
    // `counts[1]` is the run of m. A drawn-out "umm" is a filler in every language, but a plain
    // "um" only in English, since it is a real word in German, for one.
    if (form == U"um" || form == U"hm")
        return english || runs.counts[1] >= 2;
    // Both runs must be single, so that the word "err" is kept.
    if (form == U"er")
        return english && runs.counts[0] == 1 && runs.counts[1] == 1;
    if (form == U"ah")
        return english;
    return false;
}

// One whitespace-separated token split into its marks and its core, as byte offsets.
struct TokenParts {
    std::string_view opening;
    std::u32string core;
    std::string_view closing;
};

// Strips marks from both ends and leaves those inside the core alone: "(um)," gives "(", "um" and
// "),". The two mark fields are views into `token`; the core is a decoded copy.
TokenParts split_token(std::string_view token)
{
    struct Char {
        char32_t c;
        std::size_t start;
        std::size_t end;
    };
    std::vector<Char> chars;
    for (std::size_t pos = 0; pos < token.size();) {
        const std::size_t start = pos;
        const char32_t c = base::next_code_point(token, pos);
        chars.push_back({ c, start, pos });
    }
    std::size_t first = 0;
    while (first < chars.size() && is_opening_mark(chars[first].c))
        ++first;
    std::size_t last = chars.size();
    while (last > first && is_closing_mark(chars[last - 1].c))
        --last;

    TokenParts parts;
    const std::size_t core_start = first < chars.size() ? chars[first].start : token.size();
    // When nothing lies between the marks, the core is empty and the closing part begins where the
    // opening part ends, so the two still cover the whole token.
    const std::size_t core_end = last > first ? chars[last - 1].end : core_start;
    parts.opening = token.substr(0, core_start);
    parts.closing = token.substr(core_end);
    // The replacement character occurs in no filler form, so a core with ill-formed bytes is never
    // removed.
    for (std::size_t i = first; i < last; ++i)
        parts.core.push_back(chars[i].c == base::kIllFormed ? U'\uFFFD' : chars[i].c);
    return parts;
}

bool ends_with_sentence_end(std::string_view word)
{
    return !word.empty() && is_sentence_end(base::decode_last_utf8(word).code_point);
}

void strip_dangling_separators(std::string& word)
{
    // Repeats because separators can pile up: "well,-" becomes "well". A word made only of
    // separators ends up empty, and its caller then appends the sentence mark to it.
    while (!word.empty()) {
        const auto last = base::decode_last_utf8(word);
        if (!is_dangling_separator(last.code_point))
            return;
        word.resize(word.size() - last.size);
    }
}

void capitalise_first_letter(std::string& word)
{
    // Marks and digits before the first letter are skipped, so a prefix taken over from a filler
    // does not get in the way. If that letter is not lowercase, the word stays as it is.
    for (std::size_t pos = 0; pos < word.size();) {
        const std::size_t start = pos;
        const char32_t c = base::next_code_point(word, pos);
        if (!text::is_letter(c))
            continue;
        if (!text::is_lower_letter(c))
            return;
        std::u32string upper;
        text::append_uppercase(upper, c);
        // The uppercase form may differ in byte length from the letter it replaces, hence a
        // replacement of the whole byte range.
        word.replace(start, pos - start, text::to_utf8(upper));
        return;
    }
}

} // namespace

std::vector<CharRun> char_runs(std::string_view text)
{
    std::vector<CharRun> runs;
    for (std::size_t pos = 0; pos < text.size();) {
        char32_t c = base::next_code_point(text, pos);
        if (c == base::kIllFormed)
            c = U'\uFFFD';
        if (!runs.empty() && runs.back().character == c)
            ++runs.back().count;
        else
            runs.push_back({ c, 1 });
    }
    return runs;
}

// Example with English: in "so, um. then" the filler's full stop replaces the comma of "so," and
// the next word gets a capital, giving "so. Then".
std::string remove_fillers(std::string_view text, std::optional<std::string_view> language)
{
    const bool english = is_english(language);
    std::vector<std::string> kept;
    std::string pending_prefix;
    bool capitalise_next = false;

    std::size_t pos = 0;
    while (pos < text.size()) {
        // The next token: a maximal run of characters that are not white space.
        while (pos < text.size()) {
            const std::size_t start = pos;
            if (!base::is_unicode_white_space(base::next_code_point(text, pos))) {
                // Steps back so that the token scan below starts with this character.
                pos = start;
                break;
            }
        }
        if (pos >= text.size())
            break;
        const std::size_t token_start = pos;
        while (pos < text.size()) {
            const std::size_t start = pos;
            if (base::is_unicode_white_space(base::next_code_point(text, pos))) {
                pos = start;
                break;
            }
        }
        const std::size_t token_end = pos;
        const std::string_view token = text.substr(token_start, token_end - token_start);

        const TokenParts parts = split_token(token);
        bool filler = false;
        // A token of marks alone has an empty core and is kept as a word.
        if (!parts.core.empty()) {
            const bool arabic = std::ranges::any_of(parts.core, is_arabic_letter);
            filler = arabic ? is_arabic_filler(parts.core) : is_english_filler(parts.core, english);
        }

        if (!filler) {
            // The prefix goes in before capitalising, which then looks past it for the first
            // letter.
            std::string word = pending_prefix;
            word.append(token);
            if (capitalise_next)
                capitalise_first_letter(word);
            kept.push_back(std::move(word));
            pending_prefix.clear();
            capitalise_next = false;
            continue;
        }

        // The filler goes; what it carried stays with its neighbours.
        pending_prefix.append(parts.opening);
        // Has to be worked out before the loop below, which may append this filler's own sentence
        // mark to the previous word and make it look like a sentence end.
        const bool starts_sentence = kept.empty() || ends_with_sentence_end(kept.back());
        // Set but never cleared here, so the capital survives several fillers in a row: "Um, uh,
        // hello" becomes "Hello".
        if (starts_sentence && text::is_upper_letter(parts.core.front()))
            capitalise_next = true;
        for (std::size_t mark_pos = 0; mark_pos < parts.closing.size();) {
            const std::size_t mark_start = mark_pos;
            const char32_t mark = base::next_code_point(parts.closing, mark_pos);
            if (!is_sentence_end(mark))
                continue;
            if (!kept.empty()) {
                std::string& previous = kept.back();
                strip_dangling_separators(previous);
                // A previous word that already ends a sentence keeps its own mark and gets no
                // second one.
                if (!ends_with_sentence_end(previous))
                    previous.append(parts.closing.substr(mark_start, mark_pos - mark_start));
                if (mark != U'\u2026' || capitalise_next)
                    capitalise_next = true;
            }
            break;
        }
    }

    std::string out;
    for (const auto& word : kept) {
        if (!out.empty())
            out.push_back(' ');
        out += word;
    }
    return out;
}

} // namespace tobrin::engine
