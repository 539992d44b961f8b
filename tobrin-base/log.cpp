#include "tobrin-base/log.h"

#include <array>
#include <atomic>
#include <iterator>
#include <mutex>

namespace tobrin::base {

namespace {

std::atomic<LogLevel> g_max_level { LogLevel::Trace };

std::mutex g_sink_mutex;
std::shared_ptr<LogSink> g_sink;

// Targets under which the shell routes the outside libraries' own messages: the
// windowing toolkit, the web view, the HTTP client and the protocol and TLS layers
// under it, GLib's structured-log bridge and the audio decoder.
constexpr std::array<std::string_view, 8> kCappedTargets {
    "gtk", "webkit", "curl", "nghttp2", "libsoup", "openssl", "glib", "ffmpeg",
};

} // namespace

std::string_view log_level_word(LogLevel level)
{
    switch (level) {
    case LogLevel::Error: return "ERROR";
    case LogLevel::Warn: return "WARN";
    case LogLevel::Info: return "INFO";
    case LogLevel::Debug: return "DEBUG";
    case LogLevel::Trace: return "TRACE";
    case LogLevel::Off: break;
    }
    return "OFF";
}

void set_log_sink(std::shared_ptr<LogSink> sink)
{
    std::lock_guard lock(g_sink_mutex);
    g_sink = std::move(sink);
}

void set_max_log_level(LogLevel level)
{
    g_max_level.store(level, std::memory_order_relaxed);
}

LogLevel max_log_level()
{
    return g_max_level.load(std::memory_order_relaxed);
}

bool is_capped_target(std::string_view target)
{
    for (std::string_view cap : kCappedTargets) {
        if (target == cap)
            return true;
        if (target.size() > cap.size() + 2 && target.starts_with(cap) && target.substr(cap.size(), 2) == "::")
            return true;
    }
    return false;
}

bool log_enabled(LogLevel level, std::string_view target)
{
    if (level == LogLevel::Off || level > g_max_level.load(std::memory_order_relaxed))
        return false;
    return level <= LogLevel::Warn || !is_capped_target(target);
}

std::string_view bounded_log_message(std::string_view message, std::string& storage)
{
    if (message.size() <= kMaxLogMessageBytes)
        return message;
    // Back off to the start of a character: a continuation byte is 10xxxxxx.
    std::size_t keep = kMaxLogMessageBytes;
    while (keep > 0 && (static_cast<unsigned char>(message[keep]) & 0xC0) == 0x80 && kMaxLogMessageBytes - keep < 3)
        --keep;
    storage.assign(message.substr(0, keep));
    fmt::format_to(std::back_inserter(storage), "... [{} more bytes]", message.size() - keep);
    return storage;
}

void log_message(LogLevel level, std::string_view target, std::string_view message)
{
    std::shared_ptr<LogSink> sink;
    {
        std::lock_guard lock(g_sink_mutex);
        sink = g_sink;
    }
    if (!sink)
        return;
    std::string storage;
    sink->write(level, target, bounded_log_message(message, storage));
}

} // namespace tobrin::base
