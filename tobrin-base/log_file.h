#pragma once

#include "tobrin-base/log.h"

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

namespace tobrin::base {

inline constexpr std::uint64_t kLogMaxBytes = 2'097'152;
inline constexpr std::size_t kLogKeptFiles = 5;
inline constexpr std::string_view kLogFileName = "tobrin.log";

using WallClock = std::function<std::chrono::system_clock::time_point()>;

// One record as a line of the log file, without its line feed: time stamp, level,
// target and message separated by tabs. Lines after the first of a multi-line
// message (broken by a line feed, a CR LF or a lone carriage return) are indented by
// one space, so no continuation can pass for a record of its own when the file is
// read back.
std::string format_log_line(std::chrono::system_clock::time_point, LogLevel, std::string_view target,
                            std::string_view message);

// Whether a file name is one the log file's rotation produces ("tobrin_" + UTC
// date-time, optionally "_NNN" for a second rotation within the same second, ".log").
bool is_rotated_log_name(std::string_view file_name);
// The name a log set aside at `when` gets: with `number` 1 to 999, the one for a further
// file set aside within the same second.
std::string rotated_log_name(std::chrono::system_clock::time_point when, unsigned number);

// The log file with its rotation. Every record is handed to the operating system as
// it is written; the size is tracked in memory. The file is readable by its owner
// only (0600), and so are the rotated files.
class RotatingLogFile final : public LogSink {
public:
    struct Options {
        std::uint64_t max_bytes = kLogMaxBytes;
        std::size_t kept_files = kLogKeptFiles;
        WallClock clock = [] { return std::chrono::system_clock::now(); };
    };

    // Creates the folder, opens (or creates) the file, rotates a full one and prunes
    // old rotated files. Fails with the system's error when the folder or the file
    // cannot be had.
    static std::expected<std::shared_ptr<RotatingLogFile>, std::error_code> open(const std::filesystem::path& logs_dir,
                                                                                 Options);
    static std::expected<std::shared_ptr<RotatingLogFile>, std::error_code> open(const std::filesystem::path& logs_dir)
    {
        return open(logs_dir, Options {});
    }

    ~RotatingLogFile() override;
    RotatingLogFile(const RotatingLogFile&) = delete;
    RotatingLogFile& operator=(const RotatingLogFile&) = delete;

    void write(LogLevel, std::string_view target, std::string_view message) override;

    const std::filesystem::path& path() const { return m_path; }

private:
    RotatingLogFile(std::filesystem::path logs_dir, Options);
    bool open_current();
    bool rotate();
    void prune(std::size_t keep);
    void append(std::string_view line);

    std::filesystem::path m_logs_dir;
    std::filesystem::path m_path;
    Options m_options;
    std::mutex m_mutex;
    int m_fd { -1 };
    std::uint64_t m_size { 0 };
};

} // namespace tobrin::base
