/*
 * Appends log records as lines to one file and, when the next line would take it past max_bytes,
 * sets it aside under a UTC-stamped name and starts a fresh one. open() readies the folder and
 * file; after that write() formats a line, takes m_mutex, rotates if needed and appends. m_fd and
 * m_size describe the current file together. Pruning relies on rotated names sorting by time, so
 * the name format, its check and the sort must change together.
 */
#include "tobrin-base/log_file.h"

#include "tobrin-base/private_folders.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tobrin::base {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kRotatedPrefix = "tobrin_";
constexpr std::string_view kRotatedSuffix = ".log";

// True for empty text too, so callers check the length first.
bool digits(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "YYYY-MM-DD_hh-mm-ss"
bool is_date_time(std::string_view t)
{
    return t.size() == 19 && digits(t.substr(0, 4)) && t[4] == '-' && digits(t.substr(5, 2)) && t[7] == '-'
           && digits(t.substr(8, 2)) && t[10] == '_' && digits(t.substr(11, 2)) && t[13] == '-'
           && digits(t.substr(14, 2)) && t[16] == '-' && digits(t.substr(17, 2));
}

// "YYYY-MM-DD_hh-mm-ss" in UTC. Local time would make the names jump back when the
// clocks go back, and the pruning, which trusts their order, would delete the newest.
std::string utc_stamp(std::chrono::system_clock::time_point when)
{
    using namespace std::chrono;
    auto second = floor<seconds>(when);
    auto day = floor<days>(second);
    year_month_day date { day };
    hh_mm_ss time { second - day };
    return fmt::format("{:04}-{:02}-{:02}_{:02}-{:02}-{:02}", static_cast<int>(date.year()),
                       static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), time.hours().count(),
                       time.minutes().count(), time.seconds().count());
}

// Goes to stderr, not to the log: write() may hold m_mutex here, and a record sent back to it
// would lock that mutex twice.
void report(std::string_view what, const fs::path& path, int error)
{
    fmt::print(stderr, "tobrin: log file: {} {}: {}\n", what, path.string(), std::strerror(error));
}

} // namespace

std::string format_log_line(std::chrono::system_clock::time_point when, LogLevel level, std::string_view target,
                            std::string_view message)
{
    auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
    if (millis < 0)
        millis = 0;
    std::string line = fmt::format("{}\t{}\t{}\t", millis, log_level_word(level), target);
    line.reserve(line.size() + message.size());
    // The space goes in after the break: "a\r\nb" becomes "a\r\n b", where the CR is passed over
    // because an LF follows. A CR at the very end counts as a break.
    for (std::size_t i = 0; i < message.size(); ++i) {
        line.push_back(message[i]);
        // Readers break lines at a lone carriage return too; a CR LF pair is one break.
        bool line_break = message[i] == '\n'
                          || (message[i] == '\r' && (i + 1 == message.size() || message[i + 1] != '\n'));
        if (line_break)
            line.push_back(' ');
    }
    return line;
}

bool is_rotated_log_name(std::string_view name)
{
    if (!name.starts_with(kRotatedPrefix) || !name.ends_with(kRotatedSuffix))
        return false;
    // The prefix has no dot, so it cannot overlap the suffix: a name that passes both tests has at
    // least 11 characters, and this length cannot wrap below zero.
    std::string_view stamp = name.substr(kRotatedPrefix.size(),
                                         name.size() - kRotatedPrefix.size() - kRotatedSuffix.size());
    if (stamp.size() == 19)
        return is_date_time(stamp);
    return stamp.size() == 23 && is_date_time(stamp.substr(0, 19)) && stamp[19] == '_' && digits(stamp.substr(20));
}

std::string rotated_log_name(std::chrono::system_clock::time_point when, unsigned number)
{
    if (number == 0)
        return fmt::format("{}{}{}", kRotatedPrefix, utc_stamp(when), kRotatedSuffix);
    return fmt::format("{}{}_{:03}{}", kRotatedPrefix, utc_stamp(when), number, kRotatedSuffix);
}

RotatingLogFile::RotatingLogFile(fs::path logs_dir, Options options)
    : m_logs_dir(std::move(logs_dir))
    , m_path(m_logs_dir / kLogFileName)
    , m_options(std::move(options))
{
}

RotatingLogFile::~RotatingLogFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

std::expected<std::shared_ptr<RotatingLogFile>, std::error_code> RotatingLogFile::open(const fs::path& logs_dir,
                                                                                       Options options)
{
    // The log can hold dictated text: its folder is the user's alone.
    if (std::error_code error = create_private_folders(logs_dir))
        return std::unexpected(error);
    std::shared_ptr<RotatingLogFile> file(new RotatingLogFile(logs_dir, std::move(options)));
    if (!file->open_current())
        return std::unexpected(std::error_code(errno, std::generic_category()));
    if (file->m_size >= file->m_options.max_bytes)
        file->rotate();
    file->prune(file->m_options.kept_files);
    return file;
}

bool RotatingLogFile::open_current()
{
    // The log can hold dictated text: for the user's eyes only. A file an earlier
    // version left readable by everyone is made private too; rotated files keep the mode.
    m_fd = ::open(m_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (m_fd < 0)
        return false;
    if (::fchmod(m_fd, 0600) != 0)
        report("cannot restrict the permissions of", m_path, errno);
    struct stat info { };
    // Starts from the bytes already there, so the limit also counts records of earlier runs.
    m_size = ::fstat(m_fd, &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
    return true;
}

void RotatingLogFile::prune(std::size_t keep)
{
    std::vector<std::string> rotated;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(m_logs_dir, error)) {
        std::string name = entry.path().filename().string();
        if (is_rotated_log_name(name) && entry.is_regular_file(error))
            rotated.push_back(std::move(name));
    }
    // The date-time form sorts chronologically as plain bytes; a "_NNN" suffix sorts
    // after its own second and before the next one.
    std::sort(rotated.begin(), rotated.end());
    // Removes from the oldest end: with 7 names and keep 5, i takes 0 and 1. Adding keep to i, not
    // subtracting it from the size, avoids an unsigned wrap when fewer names exist.
    for (std::size_t i = 0; i + keep < rotated.size(); ++i)
        fs::remove(m_logs_dir / rotated[i], error);
}

bool RotatingLogFile::rotate()
{
    // An open descriptor would follow the file to its new name, so it is closed here and the path
    // opened anew below.
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    // Leaves room for the file about to be set aside: with kept_files 5, four stay and the rename
    // makes five.
    prune(m_options.kept_files > 0 ? m_options.kept_files - 1 : 0);

    auto now = m_options.clock();
    fs::path target = m_logs_dir / rotated_log_name(now, 0);
    // A second rotation within the same second gets a numbered name of its own, so
    // no earlier file is overwritten.
    std::error_code error;
    for (unsigned n = 1; fs::exists(target, error) && n < 1000; ++n)
        target = m_logs_dir / rotated_log_name(now, n);

    bool moved = true;
    if (::rename(m_path.c_str(), target.c_str()) != 0) {
        report("cannot rotate", m_path, errno);
        moved = false;
    }
    // Also runs after a failed rename: logging goes on in the old file, whose size makes the next
    // write try again.
    if (!open_current()) {
        report("cannot reopen", m_path, errno);
        return false;
    }
    return moved;
}

void RotatingLogFile::append(std::string_view line)
{
    // After a failed reopening in rotate(), each new record tries again, so logging resumes once
    // the path can be opened.
    if (m_fd < 0 && !open_current()) {
        report("cannot reopen", m_path, errno);
        return;
    }
    const char* data = line.data();
    std::size_t left = line.size();
    // One write may take only part of the line. m_size grows by what was really written, even if a
    // later error drops the rest.
    while (left > 0) {
        ssize_t written = ::write(m_fd, data, left);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            report("cannot write", m_path, errno);
            return;
        }
        data += written;
        left -= static_cast<std::size_t>(written);
        m_size += static_cast<std::uint64_t>(written);
    }
}

void RotatingLogFile::write(LogLevel level, std::string_view target, std::string_view message)
{
    std::string line = format_log_line(m_options.clock(), level, target, message);
    line.push_back('\n');
    std::lock_guard lock(m_mutex);
    // A line that exactly fills the file still goes in: with a limit of 100, 90 + 10 stays and 90
    // + 11 rotates. An empty file is not rotated, so a line longer than the limit is written
    // whole.
    if (m_size > 0 && m_size + line.size() > m_options.max_bytes)
        rotate();
    append(line);
}

} // namespace tobrin::base
