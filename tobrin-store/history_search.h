#pragma once

// Listing the history fast without changing a single result.
//
// What a page holds is defined by two plain statements over `entries`: a count and a
// page, both under the filter
//
//     (?1 IS NULL OR text LIKE ?1 ESCAPE '\' OR raw_text LIKE ?1 ESCAPE '\') AND (?2 = 0 OR starred = 1)
//
// Run as they stand, both read every row once a search is given, and a page far down
// sorts every row above it. The listing gives the same count and rows another way:
//
//   1. the trigram index (SQLite's FTS5, `entries_trigrams`) holds each entry's text and
//      raw text as LIKE reads them: cut at the first NUL, ASCII letters lowered, every
//      other byte as it is; its tokenizer keeps case. LIKE and the tokenizer decode
//      UTF-8 the same way, ill-formed bytes included, so a phrase of the lowered search
//      matches exactly the entries LIKE accepts. The number of matches is the count;
//      no row is read for it;
//      With a second connection reading the same snapshot, the two halves of the id
//      range are matched at once, one on each: a common word's phrase walks every
//      trigram's list of rows, and rowid ranges split that walk without overlap;
//   2. the page is found among the matches in the listing's order: by walking the date
//      index from the newest entry until the page is full, or, for a search found in
//      few entries, by sorting just those; the page's rows are then read by id;
//   3. a search the index cannot answer (fewer than three characters, not UTF-8, a NUL)
//      or an index not complete tries the newest rows first: when they hold the whole
//      page, that is the page, and LIKE counts the matches inside SQLite with no row
//      handed out; otherwise every row is read once, in storage order, and the matches'
//      ids are sorted;
//   4. a search longer than LIKE accepts finds nothing: the plain statements would
//      refuse it with an error (SQLite allows 50,000 bytes), and a search that long
//      is a paste gone wrong, not a phrase anyone dictated.
//
// Without a search, the date index (or the index of starred entries) counts and pages
// with no row read until the page's own; a page far down starts at the time the index
// finds at its position, so the rows above it are stepped over, never sorted.
//
// The index is filled after an upgrade by batches (build_search_index_batch), each with
// its progress in `search_index_build`. The triggers keep an entry in the index exactly
// when its id is at most `indexed_through` or above `build_through`, the highest id when
// the build began; rows in between are the build's to add.

#include "tobrin-store/history_store.h"
#include "tobrin-store/sqlite_database.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tobrin::store {

// The columns of a whole entry, in the order read_entry_row reads them.
inline constexpr std::string_view kEntryColumns =
    "id, created_at, text, raw_text, language, model_id, engine, duration_ms, audio_path, source, starred, "
    "cleanup_prompt, word_count";

// The second schema step as it shipped, less the filling of its index: the third step
// replaces that index in the same transaction, so it would be filled for nothing.
const std::string& first_search_index_migration();
// The third schema step: the trigram index LIKE's way, empty, with its triggers and its
// build's progress (everything there is still to add).
const std::string& search_index_migration();

// Ready when the index and its triggers are exactly the ones the migration makes and
// the build is complete, Building when it is not complete; a database of a later
// version may have changed them (Absent).
DbResult<SearchIndex> find_search_index(Database&);

// Adds the next `batch_rows` entries to the index in one transaction with the build's
// progress. Ready once nothing is left.
DbResult<SearchIndex> build_search_index_batch(Database&, std::int64_t batch_rows);

using EntryRowReader = std::function<DbResult<HistoryEntry>(const Statement&)>;

// Whether list_history answers this query from the trigram index: the one listing a
// second connection can share.
bool index_answers(SearchIndex, const HistoryQuery&);

// One page, newest first, and the count of all matches. The first row that cannot be
// read ends the listing with its error. `same_snapshot`, when given, is a second
// connection inside a read transaction of the very snapshot the first one reads: the
// index's matches are then found in two halves of the ids at once, one on each.
DbResult<HistoryPage> list_history(Database&, SearchIndex, const HistoryQuery&, const EntryRowReader&,
                                   Database* same_snapshot = nullptr);

} // namespace tobrin::store
