#pragma once

#include <fmt/format.h>

#include <memory>
#include <string_view>

namespace tobrin::base {

// Ordered from "nothing passes" to "everything passes": a record passes when its
// level is at most the current maximum.
enum class LogLevel { Off = 0, Error, Warn, Info, Debug, Trace };

std::string_view log_level_word(LogLevel);

// Where records go once they pass the filters. The sink is called from any thread.
class LogSink {
public:
    virtual ~LogSink() = default;
    virtual void write(LogLevel, std::string_view target, std::string_view message) = 0;
};

// Until a sink is installed records are discarded.
void set_log_sink(std::shared_ptr<LogSink>);

// The process-wide maximum level. Starts at Trace so that everything logged while
// the program starts up passes until the settings decide.
void set_max_log_level(LogLevel);
LogLevel max_log_level();

// Outside libraries whose records pass only at WARN or ERROR whatever the global
// level: their INFO and DEBUG output drowns ours.
bool is_capped_target(std::string_view target);

// The global level first (one comparison), then the caps.
bool log_enabled(LogLevel, std::string_view target);

// The most of a message a record keeps. Messages carry values from outside (a device
// id from the settings, a server's answer, a file name), and one of a megabyte would
// fill the log file by itself and rotate away everything before it. A longer message
// is cut at a character boundary and ends with a marker naming the bytes left out.
inline constexpr std::size_t kMaxLogMessageBytes = 8 * 1024;

// `message` as a record keeps it: whole, or cut as described above.
std::string_view bounded_log_message(std::string_view message, std::string& storage);

void log_message(LogLevel, std::string_view target, std::string_view message);

} // namespace tobrin::base

// The message is only formatted when the record will be kept.
#define TOBRIN_LOG(level, target, ...) \
    do { \
        if (::tobrin::base::log_enabled((level), (target))) \
            ::tobrin::base::log_message((level), (target), ::fmt::format(__VA_ARGS__)); \
    } while (0)

#define TOBRIN_LOG_ERROR(target, ...) TOBRIN_LOG(::tobrin::base::LogLevel::Error, target, __VA_ARGS__)
#define TOBRIN_LOG_WARN(target, ...) TOBRIN_LOG(::tobrin::base::LogLevel::Warn, target, __VA_ARGS__)
#define TOBRIN_LOG_INFO(target, ...) TOBRIN_LOG(::tobrin::base::LogLevel::Info, target, __VA_ARGS__)
#define TOBRIN_LOG_DEBUG(target, ...) TOBRIN_LOG(::tobrin::base::LogLevel::Debug, target, __VA_ARGS__)
#define TOBRIN_LOG_TRACE(target, ...) TOBRIN_LOG(::tobrin::base::LogLevel::Trace, target, __VA_ARGS__)
