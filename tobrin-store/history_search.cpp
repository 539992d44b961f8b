#include "tobrin-store/history_search.h"

#include "tobrin-base/unicode_text.h"
#include "tobrin-base/utf8.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace tobrin::store {

namespace {

constexpr std::string_view kFilter =
    "(?1 IS NULL OR text LIKE ?1 ESCAPE '\\' OR raw_text LIKE ?1 ESCAPE '\\') AND (?2 = 0 OR starred = 1)";
constexpr std::string_view kNewestFirst = "ORDER BY created_at DESC, id DESC";

// The schema objects of the trigram index, each exactly as SQLite keeps its text: that
// is how find_search_index recognises them. Never edit one: add a migration.
constexpr std::array<std::string_view, 4> kSearchObjectNames {
    "entries_search",
    "entries_search_insert",
    "entries_search_delete",
    "entries_search_update",
};
constexpr std::array<std::string_view, 4> kSearchObjects {
    "CREATE VIRTUAL TABLE entries_search USING fts5(text, raw_text, content='entries', content_rowid='id', "
    "tokenize='trigram')",
    "CREATE TRIGGER entries_search_insert AFTER INSERT ON entries BEGIN\n"
    "    INSERT INTO entries_search (rowid, text, raw_text) VALUES (new.id, new.text, new.raw_text);\n"
    "END",
    "CREATE TRIGGER entries_search_delete AFTER DELETE ON entries BEGIN\n"
    "    INSERT INTO entries_search (entries_search, rowid, text, raw_text) "
    "VALUES ('delete', old.id, old.text, old.raw_text);\n"
    "END",
    // A change of id moves the row in the index as a change of text does.
    "CREATE TRIGGER entries_search_update AFTER UPDATE OF id, text, raw_text ON entries BEGIN\n"
    "    INSERT INTO entries_search (entries_search, rowid, text, raw_text) "
    "VALUES ('delete', old.id, old.text, old.raw_text);\n"
    "    INSERT INTO entries_search (rowid, text, raw_text) VALUES (new.id, new.text, new.raw_text);\n"
    "END",
};

// Beyond this share of the history among the candidates the index saves nothing: each
// match still has its LIKE checked row by row, and a plain scan reads the rows in
// storage order, which is cheaper than fetching them one by one.
constexpr std::int64_t kDenseShare = 4;
// The newest entries the share is first estimated on: asking the index about them
// costs a fraction of a millisecond, listing every candidate of a common word tens.
constexpr std::int64_t kSampledEntries = 1024;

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

// Whether the trigram index can name every entry LIKE would accept for this search.
bool index_can_narrow(const SearchTerms& terms, const Database& database)
{
    // Trigrams need three characters. A NUL ends LIKE's pattern early, so LIKE and the
    // index would disagree about what is searched for.
    if (!base::is_valid_utf8(terms.trimmed) || terms.trimmed.find('\0') != std::string_view::npos)
        return false;
    std::size_t characters = 0;
    for (char c : terms.trimmed)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80)
            ++characters;
    // LIKE refuses a pattern over its length limit with an error, even with no
    // candidate to try it on; the plain statements give that error.
    return characters >= 3 && terms.pattern.size() <= database.like_pattern_length_limit();
}

// The search as one FTS5 phrase: its trigrams in a row.
std::string index_phrase(std::string_view trimmed)
{
    std::string phrase = "\"";
    for (char c : trimmed) {
        if (c == '"')
            phrase += '"';
        phrase += c;
    }
    phrase += '"';
    return phrase;
}

// The ids a query returns, in its order; none when there are more than `cap`.
DbResult<std::optional<std::vector<std::int64_t>>> query_ids(Database& database, const std::string& sql,
                                                             std::initializer_list<SqlValue> values, std::size_t cap)
{
    auto statement = database.prepare(sql);
    if (!statement)
        return std::unexpected(statement.error());
    if (auto bound = statement->bind(values); !bound)
        return std::unexpected(bound.error());
    std::vector<std::int64_t> ids;
    while (true) {
        auto row = statement->step();
        if (!row)
            return std::unexpected(row.error());
        if (!*row)
            return std::optional(std::move(ids));
        if (ids.size() >= cap)
            return std::optional<std::vector<std::int64_t>> {};
        auto id = statement->column_int64(0);
        if (!id)
            return std::unexpected(id.error());
        ids.push_back(*id);
    }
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

DbResult<std::vector<HistoryEntry>> read_rows(Statement& statement, const EntryRowReader& read_row)
{
    std::vector<HistoryEntry> entries;
    while (true) {
        auto row = statement.step();
        if (!row)
            return std::unexpected(row.error());
        if (!*row)
            return entries;
        auto entry = read_row(statement);
        if (!entry)
            return std::unexpected(entry.error());
        entries.push_back(std::move(*entry));
    }
}

DbResult<std::vector<HistoryEntry>> query_rows(Database& database, const std::string& sql,
                                               std::initializer_list<SqlValue> values, const EntryRowReader& read_row)
{
    auto statement = database.prepare(sql);
    if (!statement)
        return std::unexpected(statement.error());
    if (auto bound = statement->bind(values); !bound)
        return std::unexpected(bound.error());
    return read_rows(*statement, read_row);
}

DbResult<HistoryPage> make_page(DbResult<std::int64_t> total, DbResult<std::vector<HistoryEntry>> entries)
{
    if (!total)
        return std::unexpected(total.error());
    if (!entries)
        return std::unexpected(entries.error());
    return HistoryPage { std::move(*entries), *total };
}

// No search: the filter keeps every row, or the starred ones, which their own index
// lists and counts.
DbResult<HistoryPage> list_unsearched(Database& database, bool starred_only, std::int64_t limit, std::int64_t offset,
                                      const EntryRowReader& read_row)
{
    std::string_view where = starred_only ? "WHERE starred = 1 " : "";
    auto total = database.query_int64(fmt::format("SELECT COUNT(*) FROM entries {}", where));
    if (!total)
        return std::unexpected(total.error());
    return make_page(total, query_rows(database,
                                       fmt::format("SELECT {} FROM entries {}{} LIMIT ?1 OFFSET ?2", kEntryColumns,
                                                   where, kNewestFirst),
                                       { limit, offset }, read_row));
}

DbResult<HistoryPage> list_scanning(Database& database, SqlValue pattern, std::int64_t starred_only, std::int64_t limit,
                                    std::int64_t offset, const EntryRowReader& read_row)
{
    auto total = database.query_int64(fmt::format("SELECT COUNT(*) FROM entries WHERE {}", kFilter),
                                      { pattern, starred_only });
    if (!total)
        return std::unexpected(total.error());
    return make_page(total, query_rows(database,
                                       fmt::format("SELECT {} FROM entries WHERE {} {} LIMIT ?3 OFFSET ?4",
                                                   kEntryColumns, kFilter, kNewestFirst),
                                       { pattern, starred_only, limit, offset }, read_row));
}

} // namespace

const std::string& search_index_migration()
{
    static const std::string migration = [] {
        std::string text = "\n";
        for (std::string_view object : kSearchObjects)
            text += fmt::format("{};\n", object);
        text += "INSERT INTO entries_search (entries_search) VALUES ('rebuild');\n"
                "CREATE INDEX entries_starred ON entries (created_at DESC) WHERE starred = 1;\n";
        return text;
    }();
    return migration;
}

DbResult<SearchIndex> find_search_index(Database& database)
{
    for (std::size_t i = 0; i < kSearchObjects.size(); ++i) {
        auto statement = database.prepare("SELECT sql FROM sqlite_master WHERE name = ?1");
        if (!statement)
            return std::unexpected(statement.error());
        if (auto bound = statement->bind({ kSearchObjectNames[i] }); !bound)
            return std::unexpected(bound.error());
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
    return SearchIndex::Ready;
}

std::optional<std::string> search_pattern(const std::optional<std::string>& search)
{
    auto terms = search_terms(search);
    if (!terms)
        return std::nullopt;
    return std::move(terms->pattern);
}

DbResult<HistoryPage> list_history(Database& database, SearchIndex index, const HistoryQuery& query,
                                   const EntryRowReader& read_row)
{
    std::int64_t limit = query.limit;
    std::int64_t offset = query.offset;
    auto terms = search_terms(query.search);
    if (!terms)
        return list_unsearched(database, query.starred_only, limit, offset, read_row);
    SqlValue pattern = std::string_view(terms->pattern);
    std::int64_t starred_only = query.starred_only ? 1 : 0;
    if (index != SearchIndex::Ready || !index_can_narrow(*terms, database))
        return list_scanning(database, pattern, starred_only, limit, offset, read_row);

    std::string phrase = index_phrase(terms->trimmed);
    auto entry_count = database.query_int64("SELECT COUNT(*) FROM entries");
    if (!entry_count)
        return std::unexpected(entry_count.error());
    auto sampled = database.query_int64("SELECT COUNT(*) FROM entries WHERE id > (SELECT MAX(id) FROM entries) - ?1",
                                        { kSampledEntries });
    if (!sampled)
        return std::unexpected(sampled.error());
    auto sampled_candidates = database.query_int64("SELECT COUNT(*) FROM entries_search WHERE entries_search MATCH ?1 "
                                                   "AND rowid > (SELECT MAX(id) FROM entries) - ?2",
                                                   { std::string_view(phrase), kSampledEntries });
    // A damaged index costs speed, not results.
    if (!sampled_candidates || *sampled_candidates * kDenseShare > *sampled)
        return list_scanning(database, pattern, starred_only, limit, offset, read_row);
    auto candidates = query_ids(database, "SELECT rowid FROM entries_search WHERE entries_search MATCH ?1",
                                { std::string_view(phrase) }, static_cast<std::size_t>(*entry_count / kDenseShare));
    if (!candidates || !*candidates)
        return list_scanning(database, pattern, starred_only, limit, offset, read_row);
    if ((*candidates)->empty())
        return HistoryPage {};

    // Every match, newest first: the filter runs once, on the candidates only. Its
    // length is the count; the page is the slice at the offset, read in the same order.
    std::string candidate_list = json_array(**candidates);
    auto matches = query_ids(
        database,
        fmt::format("SELECT id FROM entries WHERE id IN (SELECT value FROM json_each(?3)) AND {} {}", kFilter,
                    kNewestFirst),
        { pattern, starred_only, std::string_view(candidate_list) }, SIZE_MAX);
    if (!matches)
        return std::unexpected(matches.error());
    std::span<const std::int64_t> all = **matches;
    HistoryPage page { {}, static_cast<std::int64_t>(all.size()) };
    auto first = std::min<std::size_t>(all.size(), query.offset);
    auto on_page = all.subspan(first, std::min<std::size_t>(all.size() - first, query.limit));
    if (on_page.empty())
        return page;
    auto entries = query_rows(database,
                              fmt::format("SELECT {} FROM entries WHERE id IN (SELECT value FROM json_each(?1)) {}",
                                          kEntryColumns, kNewestFirst),
                              { std::string_view(json_array(on_page)) }, read_row);
    if (!entries)
        return std::unexpected(entries.error());
    page.entries = std::move(*entries);
    return page;
}

} // namespace tobrin::store
