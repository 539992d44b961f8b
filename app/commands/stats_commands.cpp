// The figures at the top of the history view: words and dictations today, minutes
// saved today, words in all. Counted from the database each time the page asks;
// nothing is kept anywhere else.

#include "app/commands/command_services.h"
#include "app/commands/command_table.h"
#include "app/commands/families.h"
#include "app/commands/local_day.h"
#include "app/core/core.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tobrin::app::commands {

namespace {

// Typing speed the saving is measured against.
constexpr double kTypedWordsPerMinute = 40.0;
// Only the newest entries of the day add their recorded time: a bound on the rows read.
constexpr std::uint64_t kMostEntriesTimed = 10000;

std::expected<std::uint64_t, store::StoreError> recorded_ms_today(store::HistoryStore& history, std::int64_t day_start,
                                                                  std::uint64_t today)
{
    if (today == 0)
        return 0;
    auto page = history.list_entries({ .search = std::nullopt,
                                       .starred_only = false,
                                       .limit = static_cast<std::uint32_t>(std::min(today, kMostEntriesTimed)),
                                       .offset = 0 });
    if (!page)
        return std::unexpected(page.error());
    std::uint64_t total = 0;
    for (const auto& entry : page->entries)
        if (entry.created_at >= day_start)
            total += entry.duration_ms;
    return total;
}

std::uint64_t minutes_saved(std::uint64_t words, std::uint64_t recorded_ms)
{
    double minutes = static_cast<double>(words) / kTypedWordsPerMinute - static_cast<double>(recorded_ms) / 60000.0;
    if (!(minutes > 0))
        return 0;
    double rounded = std::round(minutes); // halves away from zero
    if (rounded >= static_cast<double>(std::numeric_limits<std::uint64_t>::max()))
        return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(rounded);
}

CommandResult get_stats(CommandCall& call)
{
    const auto& services = *call.services;
    std::int64_t day_start = local_day_start_ms(*services.local_zone, services.now_ms());
    auto& history = call.core->history();
    auto counts = history.day_figures(day_start);
    if (!counts)
        return refuse(CommandErrorKind::Failed, counts.error().message());
    // A dictation saved between the two reads may shift which entries are timed: the
    // figures are a moment's view, not a ledger.
    auto recorded = recorded_ms_today(history, day_start, counts->dictations_today);
    if (!recorded)
        return refuse(CommandErrorKind::Failed, recorded.error().message());

    nlohmann::ordered_json stats;
    stats["wordsToday"] = counts->words_today;
    stats["dictationsToday"] = counts->dictations_today;
    stats["minutesSavedToday"] = minutes_saved(counts->words_today, *recorded);
    stats["wordsTotal"] = counts->words_total;
    return json_text(stats);
}

} // namespace

void register_stats_commands(CommandTable& table)
{
    table.add({ "get_stats", Shape::Blocking, Grant::MainWindow, {}, get_stats });
}

} // namespace tobrin::app::commands
