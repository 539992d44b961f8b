/*
 * Puts entries and files in place for the history command tests and reads back what the commands
 * did. The entry helpers write to the store directly, so they do not depend on the commands being
 * tested.
 */
#pragma once

// Entries put straight into the fixture's real history database, and the page events
// the history commands sent.

#include "command_fixture.h"

#include "app/history/history_rows.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace tobrin::testing {

// A failed insert is recorded as a test failure and gives an empty entry, so the calling test
// carries on.
inline store::HistoryEntry add_entry(CommandFixture& fixture, store::NewHistoryEntry entry)
{
    auto stored = fixture.test.core->history().insert_entry(std::move(entry));
    if (!stored) {
        ADD_FAILURE() << stored.error().message();
        return {};
    }
    return *stored;
}

inline store::HistoryEntry add_text(CommandFixture& fixture, std::string text, std::int64_t created_at)
{
    return add_entry(fixture, { .created_at = created_at, .text = std::move(text) });
}

// Creates the missing parent folders first, because ofstream does not.
inline void write_file(const std::filesystem::path& path, std::string_view bytes = "RIFF")
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// How many "history-changed" events were sent since the last call; the others are
// dropped.
inline int history_changes(CommandFixture& fixture)
{
    int count = 0;
    for (const auto& event : fixture.test.events->take_all())
        if (event.event == app::kHistoryChangedEvent) {
            // This event has no payload and names no window.
            EXPECT_EQ(event.payload, "null");
            EXPECT_EQ(event.window, "");
            ++count;
        }
    return count;
}

inline std::vector<std::int64_t> listed_ids(const nlohmann::json& page)
{
    std::vector<std::int64_t> ids;
    for (const auto& entry : page["entries"])
        ids.push_back(entry["id"].get<std::int64_t>());
    return ids;
}

// One row is enough, as the total does not depend on the limit. A failed read gives -1, which no
// real count equals.
inline std::int64_t stored_count(CommandFixture& fixture)
{
    auto page = fixture.test.core->history().list_entries({ .limit = 1 });
    EXPECT_TRUE(page.has_value());
    return page ? page->total : -1;
}

} // namespace tobrin::testing
