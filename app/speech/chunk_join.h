#pragma once

// Joining the texts of consecutive chunks of one recording. The chunks are cut at
// pauses, but the trim keeps a margin on both sides, so the recognizer sometimes
// hears the same word at the end of one chunk and the start of the next: up to three
// words at each boundary that repeat the end of the text so far are dropped. The
// same join gives the live text while chunks arrive, the context handed to the
// recognizer for the next chunk, and the merged text of the dictation.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tobrin::app {

// The outcome of one chunk of a chunked transcription, in recording order.
struct ChunkText {
    std::string text; // trimmed of white space; may be empty
};
struct ChunkNoSpeech { };
struct ChunkFailed {
    std::vector<float> samples; // the trimmed chunk, kept for the final retry
    float start_secs { 0 };     // where the chunk starts in the recording
};
using ChunkEntry = std::variant<ChunkText, ChunkNoSpeech, ChunkFailed>;

// The word a lost chunk stands as in the merged text.
inline constexpr std::string_view kLostChunkMarker = "[\u2026]";

inline constexpr std::size_t kMaxOverlapWords = 3;
inline constexpr std::size_t kMaxContextWords = 30;

// Whether chunks still failed take part in a join (as the marker word).
enum class LostChunks { Skip, Mark };

// The texts of the entries joined word by word; chunks without speech never take part.
std::string join_chunk_texts(std::span<const ChunkEntry>, LostChunks);

// The words of `text`: maximal runs of characters that are not Unicode white space.
std::vector<std::string_view> split_words(std::string_view text);

// Whether the last n joined words (1 to 3) repeat the first n words of the next text.
// One word after a sentence mark or a comma does not count: the speaker may really
// have said it twice.
bool words_overlap(std::span<const std::string_view> joined, std::span<const std::string_view> next, std::size_t n);

// The letters and digits of the word, lowercased; empty for punctuation.
std::string word_match_key(std::string_view word);

std::string join_words(std::span<const std::string_view> words);

// The last unfinished sentence of `text`, at most 30 words: the hint for the next
// chunk. None when nothing is left.
std::optional<std::string> context_tail(std::string_view text);

} // namespace tobrin::app
