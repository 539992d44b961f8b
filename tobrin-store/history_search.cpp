#include "tobrin-store/history_search.h"

#include "tobrin-base/thread.h"
#include "tobrin-base/unicode_text.h"
#include "tobrin-base/utf8.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <system_error>
#include <thread>
#include <vector>

namespace tobrin::store {

namespace {

constexpr std::string_view kFilter =
    "(text LIKE ?1 ESCAPE '\\' OR raw_text LIKE ?1 ESCAPE '\\') AND (?2 = 0 OR starred = 1)";
constexpr std::string_view kNewestFirst = "ORDER BY created_at DESC, id DESC";

// What the index holds of a column: the text LIKE reads (up to the first NUL: substr
// stops there as LIKE does) with ASCII letters lowered (lower() without ICU touches
// nothing else). A value that is not text never matches LIKE, and is not indexed.
#define TOBRIN_INDEXED(column) "CASE WHEN typeof(" column ") = 'text' THEN lower(substr(" column ", 1)) END"
#define TOBRIN_IN_INDEX(id) \
    "(" id " <= (SELECT indexed_through FROM search_index_build) OR " id \
    " > (SELECT build_through FROM search_index_build))"

// The schema objects of the index, each exactly as SQLite keeps its text: that is how
// find_search_index recognises them. Never edit one: add a migration.
constexpr std::array<std::string_view, 5> kSearchObjectNames {
    "search_index_build",      "entries_trigrams",        "entries_trigrams_insert",
    "entries_trigrams_delete", "entries_trigrams_update",
};
constexpr std::array<std::string_view, 5> kSearchObjects {
    "CREATE TABLE search_index_build (\n"
    "    id              INTEGER PRIMARY KEY CHECK (id = 1),\n"
    "    indexed_through INTEGER NOT NULL,\n"
    "    build_through   INTEGER NOT NULL\n"
    ")",
    // Contentless: the text lives in `entries` only. No column sizes: nothing ranks.
    "CREATE VIRTUAL TABLE entries_trigrams USING fts5(text, raw_text, content='', columnsize=0, "
    "tokenize='trigram case_sensitive 1')",
    "CREATE TRIGGER entries_trigrams_insert AFTER INSERT ON entries WHEN " TOBRIN_IN_INDEX(
        "new.id") " BEGIN\n"
                  "    INSERT INTO entries_trigrams (rowid, text, raw_text) "
                  "VALUES (new.id, " TOBRIN_INDEXED("new.text") ", " TOBRIN_INDEXED("new.raw_text") ");\n"
                                                                                                    "END",
    // A contentless index forgets a row only when told the values it was given.
    "CREATE TRIGGER entries_trigrams_delete AFTER DELETE ON entries WHEN " TOBRIN_IN_INDEX(
        "old.id") " BEGIN\n"
                  "    INSERT INTO entries_trigrams (entries_trigrams, rowid, text, raw_text) "
                  "VALUES ('delete', old.id, " TOBRIN_INDEXED("old.text") ", " TOBRIN_INDEXED("old.raw_text") ");\n"
                                                                                                              "END",
    // A change of id moves the row in the index as a change of text does.
    "CREATE TRIGGER entries_trigrams_update AFTER UPDATE OF id, text, raw_text ON entries BEGIN\n"
    "    INSERT INTO entries_trigrams (entries_trigrams, rowid, text, raw_text) "
    "SELECT 'delete', old.id, " TOBRIN_INDEXED("old.text") ", " TOBRIN_INDEXED(
        "old.raw_text") " WHERE " TOBRIN_IN_INDEX("old.id") ";\n"
                                                            "    INSERT INTO entries_trigrams (rowid, text, raw_text) "
                                                            "SELECT new.id, " TOBRIN_INDEXED(
                                                                "new.text") ", " TOBRIN_INDEXED("new.raw_text") " WHERE"
                                                                                                                " " TOBRIN_IN_INDEX(
                                                                                                                    "ne"
                                                                                                                    "w."
                                                                                                                    "i"
                                                                                                                    "d") ";\n"
                                                                                                                         "END",
};

struct SearchTerms {
    std::string_view trimmed;
    std::string pattern;
};

std::optional<SearchTerms> search_terms(const std::optional<std::string>& search)
{
    if (!search)
        return std::nullopt;
    std::string_view trimmed = base::trim_unicode_white_space(*search);
    if (trimmed.empty())
        return std::nullopt;
    SearchTerms terms { trimmed, "%" };
    for (char c : trimmed) {
        if (c == '\\' || c == '%' || c == '_')
            terms.pattern += '\\';
        terms.pattern += c;
    }
    terms.pattern += '%';
    return terms;
}

// Whether the index answers this search exactly.
bool index_can_answer(const SearchTerms& terms)
{
    // Trigrams need three characters. A NUL ends LIKE's pattern early. Ill-formed UTF-8
    // in the search would reach FTS5's query parser, which reads it its own way.
    if (!base::is_valid_utf8(terms.trimmed) || terms.trimmed.find('\0') != std::string_view::npos)
        return false;
    std::size_t characters = 0;
    for (char c : terms.trimmed)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80)
            ++characters;
    return characters >= 3;
}

// The search as one FTS5 phrase of its lowered trigrams in a row.
std::string index_phrase(std::string_view trimmed)
{
    std::string phrase = "\"";
    for (char c : trimmed) {
        if (c == '"')
            phrase += '"';
        phrase += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    phrase += '"';
    return phrase;
}

// Steps a statement to its end, handing each row to `take`, which returns false to stop.
template<class Take>
DbResult<void> each_row(Statement& statement, Take&& take)
{
    while (true) {
        auto row = statement.step();
        if (!row)
            return std::unexpected(row.error());
        if (!*row)
            return {};
        auto kept = take(statement);
        if (!kept)
            return std::unexpected(kept.error());
        if (!*kept)
            return {};
    }
}

DbResult<Statement> prepared(Database& database, std::string_view sql, std::initializer_list<SqlValue> values)
{
    auto statement = database.prepare(sql);
    if (!statement)
        return std::unexpected(statement.error());
    if (auto bound = statement->bind(values); !bound)
        return std::unexpected(bound.error());
    return statement;
}

// The integers of a query's first column, in its order.
DbResult<std::vector<std::int64_t>> query_ids(Database& database, std::string_view sql,
                                              std::initializer_list<SqlValue> values)
{
    auto statement = prepared(database, sql, values);
    if (!statement)
        return std::unexpected(statement.error());
    std::vector<std::int64_t> ids;
    auto read = each_row(*statement, [&](const Statement& row) -> DbResult<bool> {
        auto id = row.column_int64(0);
        if (!id)
            return std::unexpected(id.error());
        ids.push_back(*id);
        return true;
    });
    if (!read)
        return std::unexpected(read.error());
    return ids;
}

// A list of ids handed to SQL as one parameter, read back with json_each().
std::string json_array(std::span<const std::int64_t> ids)
{
    std::string text = "[";
    for (std::size_t i = 0; i < ids.size(); ++i)
        fmt::format_to(std::back_inserter(text), "{}{}", i == 0 ? "" : ",", ids[i]);
    text += ']';
    return text;
}

// The page's whole rows, in the listing's order.
DbResult<HistoryPage> page_of(Database& database, std::int64_t total, std::span<const std::int64_t> ids,
                              const EntryRowReader& read_row)
{
    HistoryPage page { {}, total };
    if (ids.empty())
        return page;
    auto statement = prepared(database,
                              fmt::format("SELECT {} FROM entries WHERE id IN (SELECT value FROM json_each(?1)) {}",
                                          kEntryColumns, kNewestFirst),
                              { std::string_view(json_array(ids)) });
    if (!statement)
        return std::unexpected(statement.error());
    auto read = each_row(*statement, [&](const Statement& row) -> DbResult<bool> {
        auto entry = read_row(row);
        if (!entry)
            return std::unexpected(entry.error());
        page.entries.push_back(std::move(*entry));
        return true;
    });
    if (!read)
        return std::unexpected(read.error());
    return page;
}

std::span<const std::int64_t> slice(std::span<const std::int64_t> all, std::uint32_t offset, std::uint32_t limit)
{
    auto first = std::min<std::size_t>(all.size(), offset);
    return all.subspan(first, std::min<std::size_t>(all.size() - first, limit));
}

// The rows of the date order (newest first, ties by id) from `offset` on, with the
// starred ones alone when `starred` is "AND starred = 1". OFFSET would step through
// every row above the page and sort each run of equal times on the way; instead the
// page's first time is found by the index alone (one step per row above, nothing
// sorted), the rows newer than it counted the same way, and only the run of that time
// and the rows after it are ordered.
std::string from_position(bool starred_only, std::string_view offset, std::string_view limit)
{
    std::string_view only_starred = starred_only ? "WHERE starred = 1" : "";
    std::string_view and_starred = starred_only ? "AND starred = 1" : "";
    std::string first_time = fmt::format(
        "(SELECT created_at FROM entries {} ORDER BY created_at DESC LIMIT 1 OFFSET {})", only_starred, offset);
    return fmt::format("FROM entries WHERE created_at <= {0} {1} {2} LIMIT {3} OFFSET {4} - (SELECT COUNT(*) FROM "
                       "entries WHERE created_at > {0} {1})",
                       first_time, and_starred, kNewestFirst, limit, offset);
}

// No search: the date index counts and pages every row, the starred index the starred
// ones; neither reads a row for it.
DbResult<HistoryPage> list_unsearched(Database& database, bool starred_only, const HistoryQuery& query,
                                      const EntryRowReader& read_row)
{
    auto total = database.query_int64(
        fmt::format("SELECT COUNT(*) FROM entries {}", starred_only ? "WHERE starred = 1" : ""));
    if (!total)
        return std::unexpected(total.error());
    auto ids = query_ids(database, fmt::format("SELECT id {}", from_position(starred_only, "?2", "?1")),
                         { std::int64_t { query.limit }, std::int64_t { query.offset } });
    if (!ids)
        return std::unexpected(ids.error());
    return page_of(database, *total, *ids, read_row);
}

// The matches among few rows (the starred ones), newest first.
DbResult<HistoryPage> list_starred_matches(Database& database, const SearchTerms& terms, const HistoryQuery& query,
                                           const EntryRowReader& read_row)
{
    auto matches = query_ids(database,
                             fmt::format("SELECT id FROM entries WHERE starred = 1 AND {} {}", kFilter, kNewestFirst),
                             { std::string_view(terms.pattern), std::int64_t { 1 } });
    if (!matches)
        return std::unexpected(matches.error());
    return page_of(database, static_cast<std::int64_t>(matches->size()), slice(*matches, query.offset, query.limit),
                   read_row);
}

// Every row read once in storage order, the matches sorted newest first.
DbResult<HistoryPage> list_scanning(Database& database, const SearchTerms& terms, const HistoryQuery& query,
                                    const EntryRowReader& read_row)
{
    struct Match {
        std::int64_t created_at;
        std::int64_t id;
    };
    auto statement = prepared(database, fmt::format("SELECT created_at, id FROM entries NOT INDEXED WHERE {}", kFilter),
                              { std::string_view(terms.pattern), std::int64_t { query.starred_only ? 1 : 0 } });
    if (!statement)
        return std::unexpected(statement.error());
    std::vector<Match> matches;
    auto read = each_row(*statement, [&](const Statement& row) -> DbResult<bool> {
        auto created_at = row.column_int64(0);
        if (!created_at)
            return std::unexpected(created_at.error());
        matches.push_back({ *created_at, row.column_int64(1).value_or(0) });
        return true;
    });
    if (!read)
        return std::unexpected(read.error());
    auto newer = [](const Match& a, const Match& b) {
        return a.created_at != b.created_at ? a.created_at > b.created_at : a.id > b.id;
    };
    std::size_t end = std::min<std::size_t>(matches.size(), std::size_t { query.offset } + query.limit);
    std::partial_sort(matches.begin(), matches.begin() + static_cast<std::ptrdiff_t>(end), matches.end(), newer);
    std::vector<std::int64_t> ids;
    for (std::size_t i = std::min<std::size_t>(query.offset, end); i < end; ++i)
        ids.push_back(matches[i].id);
    return page_of(database, static_cast<std::int64_t>(matches.size()), ids, read_row);
}

// A search the index cannot answer. Such a search is short, and a short search is found
// in most entries: the page then lies among the newest few, and LIKE on those finds it
// at once. So the newest rows are tried first, a bounded number of them (from the
// newest down to the time at a fixed position, its whole run of equal times included:
// a prefix of the listing's order). A full page there is the page; the count is then
// LIKE on every row, inside SQLite, no row handed out. Otherwise the matches are few,
// and one scan gives the page and the count together.
DbResult<HistoryPage> list_unindexed(Database& database, const SearchTerms& terms, const HistoryQuery& query,
                                     const EntryRowReader& read_row)
{
    // Starred entries are few: LIKE on each of them costs less than any scan.
    if (query.starred_only)
        return list_starred_matches(database, terms, query, read_row);
    // Rows tried per row wanted: a page is found there while at least one entry in this
    // many matches; a miss costs this small share of a scan.
    constexpr std::uint64_t kRowsTriedPerRowWanted = 16;
    std::uint64_t tried = (std::uint64_t { query.offset } + query.limit) * kRowsTriedPerRowWanted;
    if (query.limit > 0) {
        auto ids = query_ids(database,
                             fmt::format("SELECT id FROM entries WHERE created_at >= (SELECT created_at FROM entries "
                                         "ORDER BY created_at DESC LIMIT 1 OFFSET ?5) AND {} {} LIMIT ?3 OFFSET ?4",
                                         kFilter, kNewestFirst),
                             { std::string_view(terms.pattern), std::int64_t { 0 }, std::int64_t { query.limit },
                               std::int64_t { query.offset }, static_cast<std::int64_t>(tried) });
        if (!ids)
            return std::unexpected(ids.error());
        if (ids->size() < query.limit)
            return list_scanning(database, terms, query, read_row);
        auto total = database.query_int64(fmt::format("SELECT COUNT(*) FROM entries NOT INDEXED WHERE {}", kFilter),
                                          { std::string_view(terms.pattern), std::int64_t { 0 } });
        if (!total)
            return std::unexpected(total.error());
        return page_of(database, *total, *ids, read_row);
    }
    auto total = database.query_int64(fmt::format("SELECT COUNT(*) FROM entries NOT INDEXED WHERE {}", kFilter),
                                      { std::string_view(terms.pattern), std::int64_t { 0 } });
    if (!total)
        return std::unexpected(total.error());
    return HistoryPage { {}, *total };
}

// Whether an id is among the matches: a bit per id over their span when that span is
// not much wider than their number (the usual case: ids are handed out in order), a
// binary search otherwise.
class MatchSet {
public:
    explicit MatchSet(std::span<const std::int64_t> sorted)
        : m_sorted(sorted)
    {
        if (sorted.empty())
            return;
        // Unsigned: ids may lie anywhere in the 64-bit range.
        std::uint64_t span = static_cast<std::uint64_t>(sorted.back()) - static_cast<std::uint64_t>(sorted.front());
        if (span >= std::uint64_t { 64 } * sorted.size() + 4096)
            return;
        m_lowest = sorted.front();
        m_bits.resize(span + 1);
        for (std::int64_t id : sorted)
            m_bits[static_cast<std::uint64_t>(id) - static_cast<std::uint64_t>(m_lowest)] = true;
    }
    bool contains(std::int64_t id) const
    {
        if (m_bits.empty())
            return std::ranges::binary_search(m_sorted, id);
        std::uint64_t at = static_cast<std::uint64_t>(id) - static_cast<std::uint64_t>(m_lowest);
        return at < m_bits.size() && m_bits[at];
    }

private:
    std::span<const std::int64_t> m_sorted;
    std::int64_t m_lowest { 0 };
    std::vector<bool> m_bits;
};

// The page's ids, found by walking the date index from the end nearer the page and
// counting the matches passed. The index alone is read (time and id), never a row, and
// nothing is sorted but each run of equal times: the index keeps such a run in an order
// of its own, and the listing's order puts the higher id first.
DbResult<std::vector<std::int64_t>> walk_to_page(Database& database, std::span<const std::int64_t> matches,
                                                 const HistoryQuery& query)
{
    std::size_t count = matches.size();
    std::size_t end = std::min<std::size_t>(count, std::size_t { query.offset } + query.limit);
    // From the oldest, the page is the matches [count - end, count - offset) counted that
    // way, in reverse.
    bool from_oldest = count - query.offset < end;
    std::size_t skip = from_oldest ? count - end : query.offset;
    std::size_t take = end - query.offset;
    MatchSet match_set(matches);
    auto statement = database.prepare(from_oldest ? "SELECT created_at, id FROM entries ORDER BY created_at"
                                                  : "SELECT created_at, id FROM entries ORDER BY created_at DESC");
    if (!statement)
        return std::unexpected(statement.error());
    std::vector<std::int64_t> ids;
    std::vector<std::int64_t> run; // the matches of the current time
    std::optional<std::int64_t> run_time;
    std::size_t passed = 0;
    auto close_run = [&] {
        if (from_oldest)
            std::ranges::sort(run);
        else
            std::ranges::sort(run, std::greater {});
        for (std::int64_t id : run) {
            if (passed < skip)
                ++passed;
            else if (ids.size() < take)
                ids.push_back(id);
        }
        run.clear();
    };
    auto walked = each_row(*statement, [&](const Statement& row) -> DbResult<bool> {
        auto created_at = row.column_int64(0);
        if (!created_at)
            return std::unexpected(created_at.error());
        auto id = row.column_int64(1);
        if (!id)
            return std::unexpected(id.error());
        if (run_time != *created_at) {
            close_run();
            if (ids.size() == take)
                return false;
            run_time = *created_at;
        }
        if (match_set.contains(*id))
            run.push_back(*id);
        return true;
    });
    if (!walked)
        return std::unexpected(walked.error());
    close_run();
    if (from_oldest)
        std::ranges::reverse(ids);
    return ids;
}

// The matches in the listing's order, from the index's set of them. Walking the date
// index costs a step per entry passed, sorting the matches a lookup per match: the walk
// wins when the page lies within the first few matches' worth of entries from either end.
DbResult<std::vector<std::int64_t>> ordered_page_ids(Database& database, std::vector<std::int64_t>& matches,
                                                     const HistoryQuery& query)
{
    // The index hands its rowids out in ascending order already.
    if (!std::ranges::is_sorted(matches))
        std::ranges::sort(matches);
    auto highest_id = database.query_int64("SELECT COALESCE(MAX(id), 0) FROM entries");
    if (!highest_id)
        return std::unexpected(highest_id.error());
    double count = static_cast<double>(matches.size());
    double from_newest = static_cast<double>(query.offset) + query.limit;
    double from_oldest = count - static_cast<double>(query.offset);
    double density = count / static_cast<double>(std::max<std::int64_t>(*highest_id, 1));
    constexpr double kLookupsPerStep = 4;
    if (std::min(from_newest, from_oldest) / density > kLookupsPerStep * count)
        return query_ids(
            database,
            fmt::format("SELECT id FROM entries WHERE id IN (SELECT value FROM json_each(?1)) {} "
                        "LIMIT ?2 OFFSET ?3",
                        kNewestFirst),
            { std::string_view(json_array(matches)), std::int64_t { query.limit }, std::int64_t { query.offset } });
    return walk_to_page(database, matches, query);
}

constexpr std::string_view kIndexMatches = "SELECT rowid FROM entries_trigrams WHERE entries_trigrams MATCH ?1";

// The index's matches in ascending order. With a second connection, the ids above the
// middle of the entries' range are matched there, on a thread of its own, while this
// connection matches the rest.
DbResult<std::vector<std::int64_t>> index_matches(Database& database, Database* same_snapshot,
                                                  const std::string& phrase)
{
    if (same_snapshot == nullptr)
        return query_ids(database, kIndexMatches, { std::string_view(phrase) });
    auto lowest = database.query_int64("SELECT COALESCE(MIN(id), 0) FROM entries");
    auto highest = database.query_int64("SELECT COALESCE(MAX(id), 0) FROM entries");
    if (!lowest || !highest)
        return std::unexpected(!lowest ? lowest.error() : highest.error());
    // Halved unsigned: ids may lie anywhere in the 64-bit range.
    std::int64_t middle = *lowest
                          + static_cast<std::int64_t>(
                              (static_cast<std::uint64_t>(*highest) - static_cast<std::uint64_t>(*lowest)) / 2);
    const std::string upper_sql = fmt::format("{} AND rowid > ?2", kIndexMatches);
    std::optional<DbResult<std::vector<std::int64_t>>> upper;
    auto match_upper = [&] { upper = query_ids(*same_snapshot, upper_sql, { std::string_view(phrase), middle }); };
    std::thread helper;
    try {
        helper = base::spawn_thread("tobrin-search", match_upper);
    } catch (const std::system_error&) {
        match_upper(); // no thread to be had: the same work, one half after the other
    }
    auto lower = query_ids(database, fmt::format("{} AND rowid <= ?2", kIndexMatches),
                           { std::string_view(phrase), middle });
    if (helper.joinable())
        helper.join();
    if (!lower)
        return lower;
    if (!*upper)
        return std::unexpected(upper->error());
    lower->insert(lower->end(), (*upper)->begin(), (*upper)->end());
    return lower;
}

DbResult<HistoryPage> list_from_index(Database& database, Database* same_snapshot, const SearchTerms& terms,
                                      const HistoryQuery& query, const EntryRowReader& read_row)
{
    // Starred entries are few: LIKE on each of them costs less than the index's set.
    if (query.starred_only)
        return list_starred_matches(database, terms, query, read_row);
    std::string phrase = index_phrase(terms.trimmed);
    auto matches = index_matches(database, same_snapshot, phrase);
    if (!matches)
        return std::unexpected(matches.error());
    auto total = static_cast<std::int64_t>(matches->size());
    if (query.limit == 0 || query.offset >= matches->size())
        return HistoryPage { {}, total };
    auto ids = ordered_page_ids(database, *matches, query);
    if (!ids)
        return std::unexpected(ids.error());
    return page_of(database, total, *ids, read_row);
}

} // namespace

const std::string& first_search_index_migration()
{
    static const std::string migration = R"(
CREATE VIRTUAL TABLE entries_search USING fts5(text, raw_text, content='entries', content_rowid='id', tokenize='trigram');
CREATE TRIGGER entries_search_insert AFTER INSERT ON entries BEGIN
    INSERT INTO entries_search (rowid, text, raw_text) VALUES (new.id, new.text, new.raw_text);
END;
CREATE TRIGGER entries_search_delete AFTER DELETE ON entries BEGIN
    INSERT INTO entries_search (entries_search, rowid, text, raw_text) VALUES ('delete', old.id, old.text, old.raw_text);
END;
CREATE TRIGGER entries_search_update AFTER UPDATE OF id, text, raw_text ON entries BEGIN
    INSERT INTO entries_search (entries_search, rowid, text, raw_text) VALUES ('delete', old.id, old.text, old.raw_text);
    INSERT INTO entries_search (rowid, text, raw_text) VALUES (new.id, new.text, new.raw_text);
END;
CREATE INDEX entries_starred ON entries (created_at DESC) WHERE starred = 1;
)";
    return migration;
}

const std::string& search_index_migration()
{
    static const std::string migration = [] {
        // The second step's index, filled on the main thread before the first window,
        // and three times the size of this one.
        std::string text = "\nDROP TRIGGER IF EXISTS entries_search_insert;\n"
                           "DROP TRIGGER IF EXISTS entries_search_delete;\n"
                           "DROP TRIGGER IF EXISTS entries_search_update;\n"
                           "DROP TABLE IF EXISTS entries_search;\n";
        for (std::string_view object : kSearchObjects)
            text += fmt::format("{};\n", object);
        text += "INSERT INTO search_index_build (id, indexed_through, build_through) "
                "VALUES (1, 0, (SELECT COALESCE(MAX(id), 0) FROM entries));\n";
        return text;
    }();
    return migration;
}

DbResult<SearchIndex> find_search_index(Database& database)
{
    for (std::size_t i = 0; i < kSearchObjects.size(); ++i) {
        auto statement = prepared(database, "SELECT sql FROM sqlite_master WHERE name = ?1", { kSearchObjectNames[i] });
        if (!statement)
            return std::unexpected(statement.error());
        auto row = statement->step();
        if (!row)
            return std::unexpected(row.error());
        if (!*row)
            return SearchIndex::Absent;
        auto sql = statement->column_optional_text(0);
        if (!sql)
            return std::unexpected(sql.error());
        if (*sql != kSearchObjects[i])
            return SearchIndex::Absent;
    }
    auto left = database.query_int64("SELECT COUNT(*) FROM search_index_build WHERE indexed_through < build_through");
    if (!left)
        return std::unexpected(left.error());
    return *left == 0 ? SearchIndex::Ready : SearchIndex::Building;
}

DbResult<SearchIndex> build_search_index_batch(Database& database, std::int64_t batch_rows)
{
    // IMMEDIATE: the progress read is the one the batch writes after, with no other
    // writer in between.
    if (auto begun = database.execute_batch("BEGIN IMMEDIATE"); !begun)
        return std::unexpected(begun.error());
    auto batch = [&]() -> DbResult<SearchIndex> {
        auto statement = database.prepare("SELECT indexed_through, build_through FROM search_index_build");
        if (!statement)
            return std::unexpected(statement.error());
        auto row = statement->step();
        if (!row)
            return std::unexpected(row.error());
        if (!*row)
            return std::unexpected(StoreError::db("the search index's build has no progress row"));
        auto from = statement->column_int64(0);
        auto through = statement->column_int64(1);
        if (!from || !through)
            return std::unexpected(!from ? from.error() : through.error());
        if (*from >= *through)
            return SearchIndex::Ready;
        constexpr std::string_view kBatch = "FROM (SELECT id FROM entries WHERE id > ?1 AND id <= ?2 ORDER BY id "
                                            "LIMIT ?3)";
        std::int64_t limit = std::max<std::int64_t>(batch_rows, 1);
        auto rows = database.query_int64(fmt::format("SELECT COUNT(*) {}", kBatch), { *from, *through, limit });
        auto last = database.query_int64(fmt::format("SELECT COALESCE(MAX(id), ?2) {}", kBatch),
                                         { *from, *through, limit });
        if (!rows || !last)
            return std::unexpected(!rows ? rows.error() : last.error());
        auto added = database.execute("INSERT INTO entries_trigrams (rowid, text, raw_text) SELECT id, " TOBRIN_INDEXED(
                                          "text") ", " TOBRIN_INDEXED("raw_text") " FROM entries WHERE id > ?1 AND "
                                                                                  "id <= ?2",
                                      { *from, *last });
        if (!added)
            return std::unexpected(added.error());
        // A short batch was the last: nothing is left up to build_through.
        std::int64_t reached = *rows < limit ? *through : *last;
        if (auto moved = database.execute("UPDATE search_index_build SET indexed_through = ?1", { reached }); !moved)
            return std::unexpected(moved.error());
        return reached >= *through ? SearchIndex::Ready : SearchIndex::Building;
    }();
    if (!batch) {
        database.rollback_if_open();
        return batch;
    }
    if (auto committed = database.execute_batch("COMMIT"); !committed) {
        database.rollback_if_open();
        return std::unexpected(committed.error());
    }
    return batch;
}

bool index_answers(SearchIndex index, const HistoryQuery& query)
{
    auto terms = search_terms(query.search);
    return terms && !query.starred_only && index == SearchIndex::Ready && index_can_answer(*terms);
}

DbResult<HistoryPage> list_history(Database& database, SearchIndex index, const HistoryQuery& query,
                                   const EntryRowReader& read_row, Database* same_snapshot)
{
    auto terms = search_terms(query.search);
    if (!terms)
        return list_unsearched(database, query.starred_only, query, read_row);
    if (terms->pattern.size() > database.like_pattern_length_limit())
        return HistoryPage {};
    if (index == SearchIndex::Ready && index_can_answer(*terms))
        return list_from_index(database, same_snapshot, *terms, query, read_row);
    return list_unindexed(database, *terms, query, read_row);
}

} // namespace tobrin::store
