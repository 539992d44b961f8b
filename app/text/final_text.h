#pragma once

// The final-text pipeline: what a transcription becomes before it is stored and
// delivered. A fixed order of steps on a copy of the settings: trim, custom-word
// correction, the user's replacements, language, fillers, Chinese script, the user's
// snippets, and the optional clean-up by a language model. The trailing space, line
// endings and keys belong to the insertion, not here.

#include "app/core/notice.h"
#include "app/text/text_error.h"
#include "tobrin-store/settings.h"

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tobrin::app {

struct FinalText {
    std::string text;
    // The text before the clean-up: only when the clean-up answered and changed it.
    std::optional<std::string> raw_text;
    // The configured prompt id, as stored, whenever the clean-up answered a non-empty
    // text (also when the answer equals the input).
    std::optional<std::string> cleanup_prompt;
    // The warning "cleanup_failed" with the clean-up's message, for the caller to
    // emit: the text here is the uncleaned one.
    std::optional<Notice> cleanup_notice {};
    bool operator==(const FinalText&) const = default;
};

// How the clean-up is run: run_cleanup in the program, a stand-in in tests. The
// error is the message for the user.
using CleanupRunner = std::function<std::expected<std::string, TextError>(const store::Settings&, std::string_view)>;

// Never fails: a failed clean-up keeps the uncleaned text and returns the warning to
// emit with it; every other step leaves the text as it was when it cannot do its work. `language` is the recogniser's when it
// reported one; otherwise the text's language is identified among the user's.
FinalText finish_text(const store::Settings& settings, std::string_view text, std::optional<std::string> language);
FinalText finish_text(const store::Settings& settings, std::string_view text, std::optional<std::string> language,
                      const CleanupRunner& cleanup);

// A word's byte range [start, end) in its text.
struct TextWordSpan {
    std::size_t start { 0 };
    std::size_t end { 0 };
    bool operator==(const TextWordSpan&) const = default;
};

// The words of `text` in order: maximal runs of ASCII letters and digits, alphabetic
// characters from U+00AA and numeric ones from U+00B2 upwards, and the Arabic marks
// (U+0610-061A, tatweel U+0640, U+064B-065F, U+0670). Everything else separates
// words: white space, punctuation, apostrophes, hyphens, other combining marks, bytes
// that are not UTF-8.
std::vector<TextWordSpan> text_word_spans(std::string_view text);

// How a phrase rule compares one word: without Arabic marks and tatweel, lowercase
// (ASCII rule up to U+00BF, full Unicode mapping above), with alef forms, teh marbuta
// and alef maksura folded to alef, heh and yeh.
std::string phrase_key(std::string_view word);

// A replacement (from -> to) or a snippet (trigger -> text).
struct PhraseRule {
    std::string_view pattern;
    std::string_view output;
};

// Each rule in turn, on the result of the one before: every left-to-right,
// non-overlapping run of whole words whose keys equal the pattern's, the words of a
// run separated by white space only, is replaced by the output exactly as written.
// Text around the matches stays as it was; a pattern without words does nothing.
std::string apply_phrase_rules(std::string_view text, std::span<const PhraseRule> rules);
std::string apply_phrase_rules(std::string_view text, std::span<const store::Replacement> replacements);
std::string apply_phrase_rules(std::string_view text, std::span<const store::Snippet> snippets);

} // namespace tobrin::app
