#pragma once

// Listing the history fast without changing a single result.
//
// What a page holds is defined by two plain statements over `entries`: a count and a
// page, both under the filter
//
//     (?1 IS NULL OR text LIKE ?1 ESCAPE '\' OR raw_text LIKE ?1 ESCAPE '\') AND (?2 = 0 OR starred = 1)
//
// Run as they stand, both read every row once a search is given. The second schema
// step adds a trigram index over `text` and `raw_text` (SQLite's FTS5), kept in step by
// triggers, and an index of the starred entries. A search then goes through three steps:
//
//   1. the index names the candidates: every entry holding the search's characters in a
//      row, letters compared without case. That is a superset of what LIKE accepts: the
//      index folds the case of every letter, LIKE of ASCII letters only, and both read
//      ill-formed UTF-8 the same way;
//   2. the filter above, unchanged, picks the matches among the candidates, newest
//      first; their number is the count, and the page is the slice at the offset, read
//      in the same order. So both are exactly what the plain statements return;
//   3. where the index cannot narrow (fewer than three characters, a search that is not
//      UTF-8 or holds a NUL, a pattern longer than LIKE accepts, an index a later version
//      changed) or would not save work (candidates in a quarter of the newest entries or
//      of the whole history), the plain statements run as they stand.
//
// A count without a search needs no filter: the date index counts every row, the
// starred index the starred ones.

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

// The second schema step: the trigram index with its triggers, filled from the rows
// already there, and the index of the starred entries. `entries` itself is unchanged.
const std::string& search_index_migration();

// Ready when the trigram index and its triggers are exactly the ones the migration
// makes; a database of a later version may have changed them.
DbResult<SearchIndex> find_search_index(Database&);

// The LIKE pattern of a search: trimmed, with "\", "%" and "_" matching only
// themselves, between two "%". None when nothing is left after trimming.
std::optional<std::string> search_pattern(const std::optional<std::string>& search);

using EntryRowReader = std::function<DbResult<HistoryEntry>(const Statement&)>;

// One page, newest first, and the count of all matches. The first row that cannot be
// read ends the listing with its error.
DbResult<HistoryPage> list_history(Database&, SearchIndex, const HistoryQuery&, const EntryRowReader&);

} // namespace tobrin::store
