// The listings' read-only connections: a small pool, each connection in one read
// transaction per listing.

#include "tobrin-store/history_store_state.h"

#include <mutex>

namespace tobrin::store {

namespace fs = std::filesystem;

namespace {

// Listings that may run at once, each on a read-only connection of its own: the page asks
// for the day's figures (which list the day's entries) and the newest entries together.
// Each connection has its own page cache, so more would cost memory for little.
constexpr std::size_t kMostReaders = 2;

DbResult<Database> open_reader(const fs::path& file)
{
    auto reader = Database::open_read_only(file);
    if (!reader)
        return reader;
    if (auto timeout = reader->set_busy_timeout(kHistoryBusyTimeoutMs); !timeout)
        return std::unexpected(timeout.error());
    if (auto cache = reader->execute_batch(std::string(kHistoryCacheSize)); !cache)
        return std::unexpected(cache.error());
    return reader;
}

} // namespace

DbResult<Database> HistoryStore::State::take_reader()
{
    return *take_reader_when(true);
}

std::optional<Database> HistoryStore::State::try_take_reader()
{
    auto reader = take_reader_when(false);
    if (!reader || !*reader)
        return std::nullopt;
    return std::move(**reader);
}

std::optional<DbResult<Database>> HistoryStore::State::take_reader_when(bool wait)
{
    {
        std::unique_lock lock(readers_mutex);
        if (wait)
            reader_returned.wait(lock, [this] { return !idle_readers.empty() || readers_open < kMostReaders; });
        if (!idle_readers.empty()) {
            Database reader = std::move(idle_readers.back());
            idle_readers.pop_back();
            return reader;
        }
        if (readers_open >= kMostReaders)
            return std::nullopt;
        ++readers_open;
    }
    auto reader = open_reader(database_file);
    if (!reader) {
        std::lock_guard lock(readers_mutex);
        --readers_open;
        reader_returned.notify_one();
    }
    return reader;
}

void HistoryStore::State::give_back_reader(Database reader)
{
    // A reader kept inside a transaction would hold its old snapshot for the next listing.
    reader.rollback_if_open();
    std::lock_guard lock(readers_mutex);
    idle_readers.push_back(std::move(reader));
    reader_returned.notify_one();
}

// Starts the helper's read transaction and fixes both connections' snapshots at one
// moment. A snapshot is fixed by a connection's first read; every commit to the history
// is made under the store's mutex (the index's build commits on its own connection, but
// only while searches do not use the index), so two first reads made while holding it
// see the same commits. The mutex is only tried: when a write holds it, the listing
// goes on alone rather than wait. False when the helper is not in step.
bool HistoryStore::State::begin_same_snapshot(Database& reader, Database& helper)
{
    if (!helper.execute_batch("BEGIN"))
        return false;
    std::unique_lock writes(mutex, std::try_to_lock);
    constexpr std::string_view kFirstRead = "SELECT id FROM entries LIMIT 1";
    if (writes.owns_lock() && reader.execute(kFirstRead) && helper.execute(kFirstRead))
        return true;
    // The listing's own snapshot may be fixed now: that is as good as any later one.
    helper.rollback_if_open();
    return false;
}

} // namespace tobrin::store
