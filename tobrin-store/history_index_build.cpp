#include "tobrin-store/history_store_state.h"

#include "tobrin-base/log.h"
#include "tobrin-base/thread.h"
#include "tobrin-store/history_search.h"

#include <chrono>
#include <system_error>

namespace tobrin::store {

namespace fs = std::filesystem;

namespace {

// The build's own connection: the store's stays free for the page and the dictations,
// and SQLite's WAL lets them read while a batch writes.
DbResult<SearchIndex> build_search_index(const fs::path& file, std::stop_token stop)
{
    auto database = Database::open(file);
    if (!database)
        return std::unexpected(database.error());
    if (auto timeout = database->set_busy_timeout(kHistoryBusyTimeoutMs); !timeout)
        return std::unexpected(timeout.error());
    while (!stop.stop_requested()) {
        auto index = build_search_index_batch(*database, kHistoryBatchRows);
        if (!index || *index == SearchIndex::Ready)
            return index;
    }
    return SearchIndex::Building;
}

// The page's first requests, moments after start-up, count and page through the date
// index (on a reader) and sum the word-count index (on the writer); start-up has read the
// table but neither index, so each of their pages would be read from the file, and the
// first listing waited tens of milliseconds for that. Read here, on the connections whose
// page caches they fill, before the page asks. Best effort: an index a later version
// removed is an error here and nothing more.
void read_listing_index(Database& reader)
{
    (void)reader.query_int64("SELECT COUNT(created_at) FROM entries INDEXED BY entries_created_at");
}
void read_figures_index(Database& writer)
{
    (void)writer.query_int64("SELECT COUNT(word_count) FROM entries INDEXED BY entries_word_counts");
}

} // namespace

void HistoryStore::start_search_index_build()
{
    State& state = *m_state;
    std::lock_guard lock(state.mutex);
    if (state.build_running || state.build.joinable())
        return;
    bool build = state.search_index == SearchIndex::Building;
    state.build_running = true;
    try {
        state.build = base::spawn_thread("tobrin-search-index", [&state, build, stop = state.build_stop.get_token()] {
            if (auto reader = state.take_reader()) {
                read_listing_index(*reader);
                state.give_back_reader(std::move(*reader));
            }
            {
                std::lock_guard warm(state.mutex);
                read_figures_index(state.database);
            }
            std::optional<DbResult<SearchIndex>> index;
            if (build && !stop.stop_requested()) {
                auto started = std::chrono::steady_clock::now();
                index = build_search_index(state.database_file, stop);
                auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now()
                                                                                - started);
                if (!*index)
                    TOBRIN_LOG_WARN(kHistoryLogTarget, "search index build stopped after {} ms: {}", ms.count(),
                                    index->error().message());
                else if (**index == SearchIndex::Ready)
                    TOBRIN_LOG_INFO(kHistoryLogTarget, "search index built in {} ms", ms.count());
            }
            std::lock_guard done(state.mutex);
            if (index && *index && **index == SearchIndex::Ready)
                state.search_index = SearchIndex::Ready;
            state.build_running = false;
            state.build_ended.notify_all();
        });
    } catch (const std::system_error& error) {
        state.build_running = false;
        TOBRIN_LOG_WARN(kHistoryLogTarget, "search index build not started: {}", error.what());
    }
}

bool HistoryStore::wait_for_search_index_build(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_state->mutex);
    return m_state->build_ended.wait_for(lock, timeout, [this] { return !m_state->build_running; });
}

} // namespace tobrin::store
