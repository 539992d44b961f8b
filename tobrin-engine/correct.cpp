#include "tobrin-engine/correct.h"

#include "tobrin-base/unicode_text.h"
#include "tobrin-base/utf8.h"
#include "tobrin-engine/similarity.h"
#include "tobrin-engine/text_chars.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <optional>
#include <unordered_map>

namespace tobrin::engine {

namespace {

bool is_word_mark(char32_t c)
{
    return (c >= 0x0300 && c <= 0x036F) || (c >= 0x0610 && c <= 0x061A) || c == 0x0640 || (c >= 0x064B && c <= 0x065F)
           || c == 0x0670 || (c >= 0x06D6 && c <= 0x06ED);
}

bool is_word_char(char32_t c)
{
    if (c < 0x80)
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (c >= 0xAA && text::is_alphabetic(c))
        return true;
    if (c >= 0xB2 && text::is_numeric(c))
        return true;
    return is_word_mark(c);
}

bool is_joiner(char32_t c)
{
    return c == U'\'' || c == U'-' || c == U'\u2019';
}

bool is_dropped_from_key(char32_t c)
{
    return (c >= 0x0300 && c <= 0x036F) || (c >= 0x0610 && c <= 0x061A) || (c >= 0x064B && c <= 0x065F) || c == U'\''
           || c == U'-' || c == 0x0640 || c == 0x0670 || (c >= 0x06D6 && c <= 0x06ED) || c == 0x2019;
}

char32_t fold_arabic(char32_t c)
{
    switch (c) {
    case 0x0622:
    case 0x0623:
    case 0x0625:
    case 0x0671: return 0x0627;
    case 0x0624: return 0x0648;
    case 0x0626:
    case 0x0649: return 0x064A;
    case 0x0629: return 0x0647;
    default: return c;
    }
}

void append_match_key(std::u32string& out, std::string_view token)
{
    std::u32string lowered;
    for (std::size_t pos = 0; pos < token.size();) {
        const char32_t c = base::next_code_point(token, pos);
        if (c == base::kIllFormed || is_dropped_from_key(c))
            continue;
        if (c <= 0xBF) {
            out.push_back(c >= 'A' && c <= 'Z' ? c + 32 : c);
            continue;
        }
        lowered.clear();
        text::append_lowercase(lowered, c);
        for (char32_t l : lowered)
            out.push_back(fold_arabic(l));
    }
}

std::u32string key_of(std::string_view token)
{
    std::u32string key;
    append_match_key(key, token);
    return key;
}

// A custom word's tokens, as keys.
struct EntryKeys {
    std::string word;
    std::vector<std::u32string> token_keys;
};

std::optional<EntryKeys> entry_keys(std::string_view custom_word)
{
    EntryKeys keys { std::string(base::trim_unicode_white_space(custom_word)), {} };
    if (keys.word.empty())
        return std::nullopt;
    for (const auto& span : word_spans(keys.word))
        keys.token_keys.push_back(key_of(std::string_view(keys.word).substr(span.start, span.end - span.start)));
    if (keys.token_keys.empty())
        return std::nullopt;
    return keys;
}

std::u32string join_keys(std::span<const std::u32string> keys, std::u32string_view separator)
{
    std::u32string out;
    for (std::size_t k = 0; k < keys.size(); ++k) {
        if (k > 0)
            out += separator;
        out += keys[k];
    }
    return out;
}

// --- The search for the best custom word at one position ---
//
// Every window is scored against every custom word by the rule, but most pairs are
// ruled out before any similarity is computed: a score of 0.8 needs lengths within 2:3
// of each other and nearly all characters in common. The bounds below are upper
// limits of the score, so a pair they rule out could never reach the threshold, and a
// pair under the threshold can never be the chosen one when another pair reaches it:
// the outcome is the rule's own.

// Which characters a key holds, one bit per character class (a-z and 0-9 each their
// own bit, every other character hashed onto the rest).
std::uint64_t character_mask(std::u32string_view key)
{
    std::uint64_t mask = 0;
    for (char32_t c : key) {
        unsigned bit;
        if (c >= 'a' && c <= 'z')
            bit = c - 'a';
        else if (c >= '0' && c <= '9')
            bit = 26 + (c - '0');
        else
            bit = 36 + static_cast<unsigned>((static_cast<std::uint64_t>(c) * 2654435761u >> 16) % 28);
        mask |= std::uint64_t { 1 } << bit;
    }
    return mask;
}

// The highest score two keys of these lengths could reach when at most `common`
// characters can match: Jaro <= (c/a + c/b + 1) / 3, Winkler adds 0.1 of the rest per
// character of common prefix, and the edit distance is at least longer - c.
double score_ceiling(std::size_t a_length, std::size_t b_length, std::size_t common, std::size_t prefix)
{
    if (common == 0)
        return 0.0;
    const double c = static_cast<double>(common);
    const double a = static_cast<double>(a_length);
    const double b = static_cast<double>(b_length);
    const double jaro = (c / a + c / b + 1.0) / 3.0;
    const double winkler = jaro + 0.1 * static_cast<double>(prefix) * (1.0 - jaro);
    return (winkler + c / std::max(a, b)) / 2.0;
}

// Rounding slack for the ceilings: it only ever lets more pairs through to the exact score.
constexpr double kCeilingSlack = 1e-9;

bool may_reach_threshold(std::size_t a_length, std::size_t b_length, std::size_t common, std::size_t prefix)
{
    return score_ceiling(a_length, b_length, common, prefix) + kCeilingSlack >= kCustomWordThreshold;
}

// The fewest characters two keys of these lengths must share to possibly reach the
// threshold (with the best possible prefix); above the shorter length when they cannot.
class CommonNeeded {
public:
    CommonNeeded()
    {
        for (std::size_t a = 0; a < kTable; ++a)
            for (std::size_t b = 0; b < kTable; ++b)
                m_table[a][b] = static_cast<std::uint8_t>(compute(a, b));
    }

    std::size_t operator()(std::size_t a, std::size_t b) const
    {
        return a < kTable && b < kTable ? m_table[a][b] : compute(a, b);
    }

private:
    static constexpr std::size_t kTable = 64;

    static std::size_t compute(std::size_t a, std::size_t b)
    {
        const std::size_t shorter = std::min(a, b);
        for (std::size_t common = 1; common <= shorter; ++common)
            if (may_reach_threshold(a, b, common, 4))
                return common;
        return shorter + 1;
    }

    std::uint8_t m_table[kTable][kTable];
};

const CommonNeeded& common_needed()
{
    static const CommonNeeded table;
    return table;
}

// Counts set bits without relying on a popcount instruction the target may lack.
std::size_t bit_count(std::uint64_t bits)
{
    bits = bits - ((bits >> 1) & 0x5555555555555555ULL);
    bits = (bits & 0x3333333333333333ULL) + ((bits >> 2) & 0x3333333333333333ULL);
    bits = (bits + (bits >> 4)) & 0x0F0F0F0F0F0F0F0FULL;
    return static_cast<std::size_t>((bits * 0x0101010101010101ULL) >> 56);
}

struct FuzzyEntry {
    std::size_t key_length;
    std::size_t index; // into the entry list
    std::uint64_t mask;
};

struct Entry {
    std::u32string joined_key;
    std::string word;
    std::size_t token_count;
};

class CustomWordIndex {
public:
    explicit CustomWordIndex(std::span<const std::string> custom_words)
    {
        for (const auto& custom_word : custom_words) {
            auto keys = entry_keys(custom_word);
            if (!keys)
                continue;
            const std::size_t index = m_entries.size();
            const std::size_t token_count = keys->token_keys.size();
            m_exact.try_emplace(join_keys(keys->token_keys, U" "), index);
            m_entries.push_back({ join_keys(keys->token_keys, U""), std::move(keys->word), token_count });
            m_max_token_count = std::max(m_max_token_count, token_count);
        }
        m_fuzzy.resize(m_max_token_count + 1);
        for (std::size_t index = 0; index < m_entries.size(); ++index) {
            const auto& entry = m_entries[index];
            if (entry.joined_key.size() < kMinFuzzyKeyLength)
                continue;
            m_fuzzy[entry.token_count].push_back({ entry.joined_key.size(), index, character_mask(entry.joined_key) });
        }
        for (auto& group : m_fuzzy)
            std::ranges::sort(group, {}, [](const FuzzyEntry& e) { return std::pair(e.key_length, e.index); });
    }

    bool empty() const { return m_entries.empty(); }
    std::size_t max_token_count() const { return m_max_token_count; }
    const Entry& entry(std::size_t index) const { return m_entries[index]; }

    // The first entry (in list order) whose spaced key equals `spaced`.
    std::optional<std::size_t> exact(const std::u32string& spaced) const
    {
        const auto found = m_exact.find(spaced);
        if (found == m_exact.end())
            return std::nullopt;
        return found->second;
    }

    // The entries of `token_count` tokens whose fuzzy score against a key of this
    // length and mask may reach the threshold.
    template<typename Visit>
    void for_each_candidate(std::size_t token_count, std::size_t key_length, std::uint64_t mask, Visit&& visit) const
    {
        if (token_count == 0 || token_count >= m_fuzzy.size())
            return;
        const auto& group = m_fuzzy[token_count];
        const CommonNeeded& needed = common_needed();
        // Lengths within 2:3 of each other, the widest any pair can reach 0.8 with.
        const std::size_t shortest = (2 * key_length + 2) / 3;
        auto it = std::ranges::lower_bound(group, shortest, {}, &FuzzyEntry::key_length);
        for (; it != group.end() && 2 * it->key_length <= 3 * key_length; ++it) {
            // A character class one key lacks cannot match in the other.
            const std::size_t need = needed(key_length, it->key_length);
            const std::size_t missing = bit_count(mask & ~it->mask);
            if (missing + need > key_length)
                continue;
            const std::size_t entry_missing = bit_count(it->mask & ~mask);
            if (entry_missing + need > it->key_length)
                continue;
            visit(it->index, std::min(key_length - missing, it->key_length - entry_missing));
        }
    }

private:
    std::vector<Entry> m_entries;
    std::unordered_map<std::u32string, std::size_t> m_exact;
    std::vector<std::vector<FuzzyEntry>> m_fuzzy; // by token count
    std::size_t m_max_token_count { 0 };
};

struct Match {
    double score;
    std::size_t distance; // |token count - window size|
    std::size_t window;
    std::size_t index;

    // The rule's order: the higher score; on an exact tie the closer token count; then
    // the earlier candidate (smaller window, then earlier entry).
    bool beats(const Match& other) const
    {
        if (score != other.score)
            return score > other.score;
        if (distance != other.distance)
            return distance < other.distance;
        if (window != other.window)
            return window < other.window;
        return index < other.index;
    }
};

bool only_spaces_or_hyphens(std::string_view gap)
{
    for (std::size_t pos = 0; pos < gap.size();) {
        const char32_t c = base::next_code_point(gap, pos);
        if (c != U'-' && !base::is_unicode_white_space(c))
            return false;
    }
    return true;
}

} // namespace

std::vector<WordSpan> word_spans(std::string_view text)
{
    std::vector<WordSpan> spans;
    bool open = false;
    std::size_t open_start = 0;
    std::size_t open_end = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t start = pos;
        const char32_t c = base::next_code_point(text, pos);
        if (is_word_char(c)) {
            if (!open)
                open_start = start;
            open = true;
            open_end = pos;
            continue;
        }
        if (open && is_joiner(c) && pos < text.size()) {
            std::size_t next = pos;
            if (is_word_char(base::next_code_point(text, next)))
                continue;
        }
        if (open)
            spans.push_back({ open_start, open_end });
        open = false;
    }
    if (open)
        spans.push_back({ open_start, open_end });
    return spans;
}

std::string match_key(std::string_view token)
{
    return text::to_utf8(key_of(token));
}

std::vector<CustomWordEntry> custom_word_entries(std::span<const std::string> custom_words)
{
    std::vector<CustomWordEntry> entries;
    for (const auto& custom_word : custom_words) {
        auto keys = entry_keys(custom_word);
        if (!keys)
            continue;
        entries.push_back({ text::to_utf8(join_keys(keys->token_keys, U" ")),
                            text::to_utf8(join_keys(keys->token_keys, U"")), std::move(keys->word),
                            keys->token_keys.size() });
    }
    return entries;
}

std::string cased_word(std::string_view word, std::string_view span)
{
    std::size_t letters = 0;
    bool any_lower = false;
    bool any_upper = false;
    std::optional<char32_t> first_letter;
    for (std::size_t pos = 0; pos < span.size();) {
        const char32_t c = base::next_code_point(span, pos);
        if (!text::is_letter(c))
            continue;
        ++letters;
        if (!first_letter)
            first_letter = c;
        any_lower = any_lower || text::is_lower_letter(c);
        any_upper = any_upper || text::is_upper_letter(c);
    }
    if (letters >= 2 && !any_lower && any_upper)
        return text::to_uppercase(word);

    if (first_letter && text::is_upper_letter(*first_letter) && !word.empty()) {
        std::size_t pos = 0;
        const char32_t first = base::next_code_point(word, pos);
        if (text::is_lower_letter(first)) {
            std::u32string upper;
            text::append_uppercase(upper, first);
            return text::to_utf8(upper) + std::string(word.substr(pos));
        }
    }
    return std::string(word);
}

std::string correct_custom_words(std::string_view text, std::span<const std::string> custom_words)
{
    const CustomWordIndex index(custom_words);
    if (index.empty())
        return std::string(text);
    const std::size_t max_window = index.max_token_count() + 1;

    const std::vector<WordSpan> spans = word_spans(text);
    const std::size_t n = spans.size();
    std::vector<std::u32string> keys;
    std::vector<std::uint64_t> masks;
    std::vector<bool> joinable; // may token k and token k+1 share a window?
    keys.reserve(n);
    masks.reserve(n);
    for (std::size_t k = 0; k < n; ++k) {
        keys.push_back(key_of(text.substr(spans[k].start, spans[k].end - spans[k].start)));
        masks.push_back(character_mask(keys.back()));
        if (k > 0)
            joinable.push_back(
                only_spaces_or_hyphens(text.substr(spans[k - 1].end, spans[k].start - spans[k - 1].end)));
    }

    std::string out;
    out.reserve(text.size());
    std::size_t copied_to = 0;
    std::u32string joined;
    std::size_t i = 0;
    while (i < n) {
        std::size_t limit = 1;
        while (limit < max_window && i + limit < n && joinable[i + limit - 1])
            ++limit;

        // Already a custom word: the text keeps its own spelling there.
        std::optional<std::size_t> exact;
        joined.clear();
        for (std::size_t count = 1; count <= std::min(limit, index.max_token_count()); ++count) {
            if (count > 1)
                joined.push_back(U' ');
            joined += keys[i + count - 1];
            const auto found = index.exact(joined);
            if (found && (!exact || *found < *exact))
                exact = found;
        }
        if (exact) {
            i += index.entry(*exact).token_count;
            continue;
        }

        std::optional<Match> best;
        joined.clear();
        std::uint64_t mask = 0;
        for (std::size_t window = 1; window <= limit; ++window) {
            joined += keys[i + window - 1];
            mask |= masks[i + window - 1];
            const std::u32string_view candidate = joined;
            const auto consider = [&](std::size_t entry_index, std::size_t common) {
                const Entry& entry = index.entry(entry_index);
                std::size_t prefix = 0;
                while (prefix < 4 && prefix < candidate.size() && prefix < entry.joined_key.size()
                       && candidate[prefix] == entry.joined_key[prefix])
                    ++prefix;
                if (!may_reach_threshold(candidate.size(), entry.joined_key.size(), common, prefix))
                    return;
                // The score is text_similarity, taken in two steps so that the edit
                // distance is only computed when Jaro-Winkler leaves room for 0.8.
                const double winkler = jaro_winkler(candidate, entry.joined_key);
                const double longer = static_cast<double>(std::max(candidate.size(), entry.joined_key.size()));
                if ((winkler + static_cast<double>(common) / longer) / 2.0 + kCeilingSlack < kCustomWordThreshold)
                    return;
                const double score = (winkler + normalized_levenshtein(candidate, entry.joined_key)) / 2.0;
                if (score < kCustomWordThreshold)
                    return;
                if (window >= 2) {
                    const std::u32string_view without_first = candidate.substr(keys[i].size());
                    const std::u32string_view without_last = candidate.substr(0, candidate.size()
                                                                                     - keys[i + window - 1].size());
                    if (text_similarity(without_first, entry.joined_key) + kMultiWordMargin > score
                        || text_similarity(without_last, entry.joined_key) + kMultiWordMargin > score)
                        return;
                }
                const std::size_t distance = entry.token_count > window ? entry.token_count - window
                                                                        : window - entry.token_count;
                const Match match { score, distance, window, entry_index };
                if (!best || match.beats(*best))
                    best = match;
            };
            for (std::size_t token_count = window > 1 ? window - 1 : 1; token_count <= window + 1; ++token_count)
                index.for_each_candidate(token_count, candidate.size(), mask, consider);
        }

        if (best) {
            const std::size_t start = spans[i].start;
            const std::size_t end = spans[i + best->window - 1].end;
            out.append(text.substr(copied_to, start - copied_to));
            out += cased_word(index.entry(best->index).word, text.substr(start, end - start));
            copied_to = end;
            i += best->window;
        } else {
            ++i;
        }
    }
    out.append(text.substr(copied_to));
    return out;
}

} // namespace tobrin::engine
