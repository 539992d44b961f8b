#include "app/commands/log_commands.h"

#include "app/commands/command_table.h"
#include "app/commands/families.h"
#include "app/core/core.h"
#include "tobrin-base/ascii_case.h"
#include "tobrin-base/log_file.h"
#include "tobrin-base/utf8.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <optional>

namespace tobrin::app::commands {

namespace {

// Only the tail is read: the logger rotates at this size, so a longer file is one the
// logger did not write alone, and the event-loop thread must not parse it whole.
constexpr std::uint64_t kTailBytes = base::kLogMaxBytes;

// An optional sign, then decimal digits only, within the signed 64-bit range.
std::optional<std::int64_t> parse_time_stamp(std::string_view field)
{
    std::string_view number = field.starts_with('+') ? field.substr(1) : field;
    std::string_view digits = number.starts_with('-') ? number.substr(1) : number;
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (error != std::errc() || end != number.data() + number.size())
        return std::nullopt;
    return value;
}

// The level in lower case, for a level word in any case.
std::optional<std::string_view> level_word(std::string_view field)
{
    constexpr std::array<std::string_view, 5> kLevels { "error", "warn", "info", "debug", "trace" };
    for (auto level : kLevels)
        if (base::equals_ignoring_ascii_case(field, level))
            return level;
    return std::nullopt;
}

std::optional<UiLogEntry> parse_record(std::string_view line)
{
    auto first_tab = line.find('\t');
    if (first_tab == std::string_view::npos)
        return std::nullopt;
    auto second_tab = line.find('\t', first_tab + 1);
    // The level must be followed by a tab: "1\tINFO" alone is no record.
    if (second_tab == std::string_view::npos)
        return std::nullopt;
    auto ts = parse_time_stamp(line.substr(0, first_tab));
    auto level = level_word(line.substr(first_tab + 1, second_tab - first_tab - 1));
    if (!ts || !level)
        return std::nullopt;
    std::string_view rest = line.substr(second_tab + 1);
    auto third_tab = rest.find('\t');
    UiLogEntry entry { *ts, std::string(*level), std::string(rest.substr(0, third_tab)), {} };
    if (third_tab != std::string_view::npos)
        entry.message = std::string(rest.substr(third_tab + 1));
    return entry;
}

// The last `max_bytes` of a regular file, or none when it cannot be read.
std::optional<std::pair<std::string, bool>> read_tail(const std::filesystem::path& file, std::uint64_t max_bytes)
{
    // Non-blocking open: a FIFO under the log's name must not hold the event loop.
    int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer { fd };
    struct stat info { };
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    auto size = static_cast<std::uint64_t>(info.st_size);
    std::uint64_t start = size > max_bytes ? size - max_bytes : 0;
    std::string bytes(static_cast<std::size_t>(size - start), '\0');
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        ssize_t got = ::pread(fd, bytes.data() + filled, bytes.size() - filled, static_cast<off_t>(start + filled));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return std::nullopt;
        if (got == 0)
            break; // the file shrank meanwhile: a rotation
        filled += static_cast<std::size_t>(got);
    }
    bytes.resize(filled);
    return std::pair { std::move(bytes), start > 0 };
}

CommandResult get_logs(CommandCall& call)
{
    return ui_log_entries_json(read_log_entries(call.core->logs_dir(), call.args.count("limit")));
}

} // namespace

std::vector<UiLogEntry> parse_log_text(std::string_view bytes, bool cut_at_start)
{
    std::string text = base::utf8_lossy(bytes);
    std::vector<UiLogEntry> entries;
    auto take_line = [&](std::string_view line) {
        if (line.starts_with(' ')) {
            if (!entries.empty())
                (entries.back().message += '\n') += line.substr(1);
            return;
        }
        if (auto record = parse_record(line)) {
            entries.push_back(std::move(*record));
            return;
        }
        if (!entries.empty())
            (entries.back().message += '\n') += line;
    };
    std::string_view rest = text;
    while (!rest.empty()) {
        auto end = rest.find_first_of("\r\n");
        if (end == std::string_view::npos) {
            take_line(rest);
            break;
        }
        take_line(rest.substr(0, end));
        std::size_t skip = rest[end] == '\r' && end + 1 < rest.size() && rest[end + 1] == '\n' ? 2 : 1;
        rest.remove_prefix(end + skip);
    }
    // The tail may begin in the middle of a record, which then only looks whole.
    if (cut_at_start && !entries.empty())
        entries.erase(entries.begin());
    return entries;
}

std::vector<UiLogEntry> read_log_entries(const std::filesystem::path& logs_dir, std::uint64_t limit)
{
    std::size_t wanted = static_cast<std::size_t>(std::clamp<std::uint64_t>(limit, 1, kMaxLogEntries));
    auto tail = read_tail(logs_dir / base::kLogFileName, kTailBytes);
    if (!tail)
        return {};
    auto entries = parse_log_text(tail->first, tail->second);
    if (entries.size() > wanted)
        entries.erase(entries.begin(), entries.end() - static_cast<std::ptrdiff_t>(wanted));
    return entries;
}

std::string ui_log_entries_json(const std::vector<UiLogEntry>& entries)
{
    auto list = nlohmann::ordered_json::array();
    for (const auto& entry : entries) {
        nlohmann::ordered_json item;
        item["ts"] = entry.ts;
        item["level"] = entry.level;
        item["target"] = entry.target;
        item["message"] = entry.message;
        list.push_back(std::move(item));
    }
    return json_text(list);
}

void register_log_commands(CommandTable& table)
{
    table.add({ "get_logs", Shape::InPlace, Grant::MainWindow, { { "limit", ArgType::Count } }, get_logs });
}

} // namespace tobrin::app::commands
