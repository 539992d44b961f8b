/*
 * Merges recognizer texts word by word. Each text is split, its first words are compared with the
 * last words joined so far, and the rest is appended. Words stay views into the texts they came
 * from until join_words copies them, so those texts must outlive the work. Comparison uses keys of
 * lowercased letters and digits, while the result keeps the original spelling and punctuation.
 */
#include "app/speech/chunk_join.h"

#include "tobrin-base/unicode_text.h"
#include "tobrin-base/utf8.h"
#include "tobrin-engine/text_chars.h"

#include <algorithm>

namespace tobrin::app {

namespace {

bool is_sentence_mark(char32_t c)
{
    return c == U'.' || c == U'!' || c == U'?' || c == U'\u061F' || c == U'\u3002' || c == U'\u2026';
}

// The last character of a non-empty text; kIllFormed when it ends in a broken sequence.
base::DecodedChar last_char(std::string_view text)
{
    return base::decode_last_utf8(text);
}

// Relies on the trimmed view pointing into `text`: for " ab " it starts at offset 1 with size 2,
// so the first 3 bytes, " ab", are kept.
std::string_view trim_end(std::string_view text)
{
    auto trimmed = base::trim_unicode_white_space(text);
    // Only the end: keep what lies before the trimmed view's start.
    return text.substr(0, static_cast<std::size_t>(trimmed.data() - text.data()) + trimmed.size());
}

bool is_letter_or_digit(char32_t c)
{
    if (c < 0x80)
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (c == base::kIllFormed)
        return false;
    // The bounds spare needless lookups: above ASCII the first letter is U+00AA and the first
    // numeric character U+00B2.
    return (c >= 0xAA && engine::text::is_alphabetic(c)) || (c >= 0xB2 && engine::text::is_numeric(c));
}

} // namespace

std::vector<std::string_view> split_words(std::string_view text)
{
    std::vector<std::string_view> words;
    std::size_t word_start = std::string_view::npos;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t start = at;
        // An ill-formed part has no property: it is part of a word.
        bool blank = base::is_unicode_white_space(base::next_code_point(text, at));
        if (blank && word_start != std::string_view::npos) {
            words.push_back(text.substr(word_start, start - word_start));
            word_start = std::string_view::npos;
        } else if (!blank && word_start == std::string_view::npos) {
            word_start = start;
        }
    }
    // The last word has no white space after it to close it in the loop.
    if (word_start != std::string_view::npos)
        words.push_back(text.substr(word_start));
    return words;
}

// "Hello," and "hello" both give "hello", so case and punctuation that differ between two chunks
// do not hide a repeated word.
std::string word_match_key(std::string_view word)
{
    std::u32string key;
    std::size_t at = 0;
    while (at < word.size()) {
        char32_t c = base::next_code_point(word, at);
        if (!is_letter_or_digit(c))
            continue;
        // Below U+00C0 only A-Z change case; above, the full mapping, which may give
        // several characters (İ becomes i and a combining dot).
        if (c < 0xC0)
            key += (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c;
        else
            engine::text::append_lowercase(key, c);
    }
    return engine::text::to_utf8(key);
}

bool words_overlap(std::span<const std::string_view> joined, std::span<const std::string_view> next, std::size_t n)
{
    // Also keeps the subtraction below from wrapping around.
    if (n == 0 || n > joined.size() || n > next.size())
        return false;
    std::size_t offset = joined.size() - n;
    for (std::size_t i = 0; i < n; ++i) {
        auto key = word_match_key(joined[offset + i]);
        // Two words of pure punctuation have equal, empty keys; they must not count as a repeat.
        if (key.empty() || key != word_match_key(next[i]))
            return false;
    }
    if (n >= 2)
        return true;
    // Only the joined side is looked at: "yes," followed by "yes" keeps both words, "yes" followed
    // by "yes," drops the second.
    char32_t end = last_char(joined.back()).code_point;
    return !is_sentence_mark(end) && end != U',';
}

std::string join_words(std::span<const std::string_view> words)
{
    std::string text;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i > 0)
            text += ' ';
        text += words[i];
    }
    return text;
}

std::string join_chunk_texts(std::span<const ChunkEntry> entries, LostChunks lost)
{
    std::vector<std::string_view> joined;
    for (const auto& entry : entries) {
        std::string_view text;
        if (const auto* spoken = std::get_if<ChunkText>(&entry))
            text = spoken->text;
        else if (std::holds_alternative<ChunkFailed>(entry) && lost == LostChunks::Mark)
            text = kLostChunkMarker;
        else
            continue;
        auto words = split_words(text);
        std::size_t most = std::min({ kMaxOverlapWords, joined.size(), words.size() });
        std::size_t dropped = 0;
        // The longest repeat is tried first. After "we go to the", the text "to the shop" fails
        // with three words, matches with two and adds only "shop". Starting from one word would
        // cut "no no" followed by "no no way" too little.
        for (std::size_t n = most; n >= 1; --n) {
            if (words_overlap(joined, words, n)) {
                dropped = n;
                break;
            }
        }
        joined.insert(joined.end(), words.begin() + static_cast<long>(dropped), words.end());
    }
    return join_words(joined);
}

std::optional<std::string> context_tail(std::string_view text)
{
    std::string_view rest = base::trim_unicode_white_space(text);
    // Closing marks go first, or a text that ends in one would leave nothing behind it: "One. Two
    // three." becomes "One. Two three", and the tail is "Two three". A text of marks alone ends up
    // empty and gives no context.
    while (!rest.empty()) {
        auto end = last_char(rest);
        if (!is_sentence_mark(end.code_point))
            break;
        rest.remove_suffix(end.size);
    }
    rest = trim_end(rest);

    // After the last sentence mark that is left, if any.
    std::size_t tail_start = 0;
    std::size_t at = 0;
    while (at < rest.size()) {
        // next_code_point has already moved `at` past the mark, so the tail starts right behind
        // it.
        if (is_sentence_mark(base::next_code_point(rest, at)))
            tail_start = at;
    }
    auto words = split_words(rest.substr(tail_start));
    if (words.empty())
        return std::nullopt;
    std::span<const std::string_view> kept(words);
    if (kept.size() > kMaxContextWords)
        kept = kept.last(kMaxContextWords);
    return join_words(kept);
}

} // namespace tobrin::app
