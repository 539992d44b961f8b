// The history view: one page of entries at a time, newest first, with a search and a
// starred filter; the star, the deletion of one entry or of all, and the path of an
// entry's recording for the player. Every change is followed by "history-changed",
// after which the page lists the history again.

#include "app/commands/command_table.h"
#include "app/commands/families.h"
#include "app/core/core.h"
#include "app/history/history_rows.h"
#include "app/settings/ui_settings_json.h"
#include "tobrin-base/unicode_text.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

namespace tobrin::app::commands {

namespace {

constexpr std::uint32_t kDefaultPageSize = 50;
constexpr std::uint32_t kLargestPage = 1000;

std::string unexpected_value(const nlohmann::json& value, std::string_view expected)
{
    return fmt::format("invalid type: {}, expected {}", describe_json_value(value), expected);
}

// The reason a value of `limit` or `offset` is refused, in the argument readers' words.
std::optional<std::string> u32_mismatch(const nlohmann::json& value)
{
    if (value.is_number_unsigned()) {
        if (value.get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max())
            return std::nullopt;
        return fmt::format("invalid value: {}, expected u32", describe_json_value(value));
    }
    if (value.is_number_integer()) {
        auto number = value.get<std::int64_t>();
        if (number >= 0 && number <= std::numeric_limits<std::uint32_t>::max())
            return std::nullopt;
        return fmt::format("invalid value: {}, expected u32", describe_json_value(value));
    }
    return unexpected_value(value, "u32");
}

// The page's UiHistoryQuery: an object whose four keys are all optional (null counts
// as absent); other keys are ignored.
std::optional<std::string> history_query_mismatch(const nlohmann::json& query)
{
    if (!query.is_object())
        return unexpected_value(query, "struct UiHistoryQuery");
    for (const auto& [key, value] : query.items()) {
        if (value.is_null())
            continue;
        if (key == "search" && !value.is_string())
            return unexpected_value(value, "a string");
        if (key == "starredOnly" && !value.is_boolean())
            return unexpected_value(value, "a boolean");
        if (key == "limit" || key == "offset")
            if (auto reason = u32_mismatch(value))
                return reason;
    }
    return std::nullopt;
}

std::uint32_t u32_or(const nlohmann::json& query, const char* key, std::uint32_t fallback)
{
    auto found = query.find(key);
    if (found == query.end() || found->is_null())
        return fallback;
    return found->get<std::uint32_t>();
}

store::HistoryQuery to_history_query(const nlohmann::json& query)
{
    store::HistoryQuery result;
    if (auto search = query.find("search"); search != query.end() && search->is_string()) {
        const auto& text = search->get_ref<const std::string&>();
        // The store trims the text itself; a blank one is no search at all.
        if (!base::trim_unicode_white_space(text).empty())
            result.search = text;
    }
    if (auto starred = query.find("starredOnly"); starred != query.end() && starred->is_boolean())
        result.starred_only = starred->get<bool>();
    result.limit = std::clamp<std::uint32_t>(u32_or(query, "limit", kDefaultPageSize), 1, kLargestPage);
    result.offset = u32_or(query, "offset", 0);
    return result;
}

CommandResult list_history(CommandCall& call)
{
    auto page = call.core->history().list_entries(to_history_query(call.args.value("query")));
    if (!page)
        return refuse(CommandErrorKind::Failed, page.error().message());
    nlohmann::ordered_json answer;
    answer["entries"] = nlohmann::ordered_json::array();
    for (const auto& entry : page->entries)
        answer["entries"].push_back(
            ui_history_entry_value(to_ui_history_entry(entry, call.core->history().recordings_folder())));
    answer["total"] = static_cast<std::uint64_t>(std::max<std::int64_t>(page->total, 0));
    return json_text(answer);
}

CommandResult set_history_starred(CommandCall& call)
{
    auto id = call.args.id("id");
    auto starred = call.args.flag("starred");
    if (auto changed = call.core->history().set_entry_starred(id, starred); !changed)
        return refuse(changed.error().kind() == store::StoreErrorKind::NotFound ? CommandErrorKind::NotFound
                                                                                : CommandErrorKind::Failed,
                      changed.error().message());
    // Setting the flag it already had changed a row too, and is announced the same.
    emit_history_changed(call.core->events());
    return json_null();
}

CommandResult delete_history_entry(CommandCall& call)
{
    if (auto deleted = call.core->history().delete_entry(call.args.id("id")); !deleted)
        return refuse(deleted.error().kind() == store::StoreErrorKind::NotFound ? CommandErrorKind::NotFound
                                                                                : CommandErrorKind::Failed,
                      deleted.error().message());
    emit_history_changed(call.core->events());
    return json_null();
}

CommandResult get_history_audio_path(CommandCall& call)
{
    auto entry = call.core->history().get_entry(call.args.id("id"));
    if (!entry)
        return refuse(CommandErrorKind::Failed, entry.error().message());
    if (!*entry)
        return json_null();
    // The same judgement as the entry's hasAudio, so a play button never gets null.
    auto path = playable_recording(call.core->history().recordings_folder(), (*entry)->audio_path);
    if (!path)
        return json_null();
    return json_text(path->string());
}

CommandResult clear_history(CommandCall& call)
{
    auto& events = call.core->events();
    auto cleared = call.core->history().clear_entries([&events](store::BatchProgress progress) {
        emit_history_progress(events, HistoryOperation::Clear, progress.done, progress.total);
    });
    // What was deleted stays deleted, and the page must learn of it.
    if (cleared.done > 0 || !cleared.error)
        emit_history_changed(events);
    if (cleared.error)
        return refuse(CommandErrorKind::Failed, cleared.error->message());
    return json_null();
}

} // namespace

void register_history_commands(CommandTable& table)
{
    table.add({ "list_history",
                Shape::Blocking,
                Grant::MainWindow,
                { { "query", ArgType::Custom, history_query_mismatch } },
                list_history });
    table.add({ "set_history_starred",
                Shape::Synchronous,
                Grant::MainWindow,
                { { "id", ArgType::Id }, { "starred", ArgType::Flag } },
                set_history_starred });
    table.add({ "delete_history_entry",
                Shape::Synchronous,
                Grant::MainWindow,
                { { "id", ArgType::Id } },
                delete_history_entry });
    table.add({ "get_history_audio_path",
                Shape::Synchronous,
                Grant::MainWindow,
                { { "id", ArgType::Id } },
                get_history_audio_path });
    table.add({ "clear_history", Shape::Blocking, Grant::MainWindow, {}, clear_history });
}

} // namespace tobrin::app::commands
