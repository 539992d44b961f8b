/*
 * Walks the text's tokens from left to right and, at each one, skips an exact form, replaces the
 * best close window, or moves on by one token. Matching runs on folded keys, while the spans hold
 * byte offsets into the original text, so whatever is not replaced is copied byte for byte.
 */
#pragma once

// Custom-word correction written as plainly as its rule reads: every window against
// every custom word, no shortcuts. The tests hold the indexed correction to exactly
// this result; the benchmark uses it as its baseline.

#include "tobrin-base/unicode_text.h"
#include "tobrin-base/utf8.h"
#include "tobrin-engine/correct.h"
#include "tobrin-engine/similarity.h"
#include "tobrin-engine/text_chars.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace tobrin::engine::reference {

inline std::string correct_custom_words(std::string_view text, std::span<const std::string> custom_words)
{
    const auto entries = custom_word_entries(custom_words);
    if (entries.empty())
        return std::string(text);
    std::size_t max_count = 0;
    for (const auto& entry : entries)
        max_count = std::max(max_count, entry.token_count);

    const auto spans = word_spans(text);
    const std::size_t n = spans.size();
    std::vector<std::string> keys;
    for (const auto& span : spans)
        keys.push_back(match_key(text.substr(span.start, span.end - span.start)));
    const auto joined = [&](std::size_t from, std::size_t to, std::string_view separator) {
        std::string out;
        for (std::size_t k = from; k < to; ++k) {
            if (k > from)
                out += separator;
            out += keys[k];
        }
        return out;
    };
    const auto similarity = [](const std::string& a, const std::string& b) {
        return text_similarity(text::code_points(a), text::code_points(b));
    };
    const auto gap_joins = [&](std::size_t k) {
        const std::string_view gap = text.substr(spans[k].end, spans[k + 1].start - spans[k].end);
        for (std::size_t pos = 0; pos < gap.size();) {
            const char32_t c = base::next_code_point(gap, pos);
            if (c != U'-' && !base::is_unicode_white_space(c))
                return false;
        }
        return true;
    };

    std::string out;
    std::size_t copy_mark = 0;
    std::size_t i = 0;
    while (i < n) {
        // A window may hold one token more than the longest custom word, so that a split word can
        // be joined: with 'Kubernetes' alone max_count is 1, and 'cuber netes' still fits the
        // limit of 2. A gap holding a comma ends the growth.
        std::size_t limit = 1;
        while (i + limit < n && limit < max_count + 1 && gap_joins(i + limit - 1))
            ++limit;

        bool exact = false;
        // Exact forms go first, in list order, and leave copy_mark where it is, so their own
        // spelling is copied later. Every entry needs at least one token, or i would not advance.
        for (const auto& entry : entries) {
            if (entry.token_count <= limit && joined(i, i + entry.token_count, " ") == entry.spaced_key) {
                i += entry.token_count;
                exact = true;
                break;
            }
        }
        if (exact)
            continue;

        struct Best {
            double score;
            std::size_t window;
            const CustomWordEntry* entry;
        };
        std::optional<Best> best;
        const auto distance = [](std::size_t a, std::size_t b) { return a > b ? a - b : b - a; };
        for (std::size_t w = 1; w <= limit; ++w) {
            const std::string candidate = joined(i, i + w, "");
            for (const auto& entry : entries) {
                if (distance(entry.token_count, w) > 1 || text::code_points(entry.joined_key).size() < 3)
                    continue;
                const double s = similarity(candidate, entry.joined_key);
                // An outer token has to earn its place: the window is dropped unless it beats
                // itself without its first or last token by 0.05. For 'use datadog' and 'Data
                // Dog', leaving out 'use' gives the full key 'datadog', so the longer window loses
                // and 'use' survives.
                if (w >= 2) {
                    const double s1 = similarity(joined(i + 1, i + w, ""), entry.joined_key);
                    const double s2 = similarity(joined(i, i + w - 1, ""), entry.joined_key);
                    if (s1 + 0.05 > s || s2 + 0.05 > s)
                        continue;
                }
                // On equal scores the window whose token count is nearer the custom word's wins.
                // If that ties too, the earlier find stays: the shorter window, then list order.
                if (!best || s > best->score
                    || (s == best->score
                        && distance(entry.token_count, w) < distance(best->entry->token_count, best->window)))
                    best = Best { s, w, &entry };
            }
        }
        if (best && best->score >= 0.8) {
            // Copies the untouched bytes since the last replacement. The walk then resumes after
            // the window, so replaced tokens are not matched again.
            const std::size_t start = spans[i].start;
            const std::size_t end = spans[i + best->window - 1].end;
            out.append(text.substr(copy_mark, start - copy_mark));
            out += cased_word(best->entry->word, text.substr(start, end - start));
            copy_mark = end;
            i += best->window;
        } else {
            ++i;
        }
    }
    out.append(text.substr(copy_mark));
    return out;
}

} // namespace tobrin::engine::reference
