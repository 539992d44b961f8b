/*
 * Collects log records in memory so that a test can check what was logged. The constructor
 * installs a mutex-guarded sink, logging code appends to it, and records() or contains() read it
 * back while the capture is in scope. The level is only saved here, so a test may change it
 * meanwhile.
 */
#pragma once

#include "tobrin-base/log.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tobrin::testing {

struct CapturedRecord {
    base::LogLevel level;
    std::string target;
    std::string message;
};

// Installs itself as the log sink for the test's lifetime and keeps every record;
// the previous level is restored afterwards.
class LogCapture {
public:
    LogCapture()
        : m_sink(std::make_shared<Sink>())
        , m_previous_level(base::max_log_level())
    {
        base::set_log_sink(m_sink);
    }
    ~LogCapture()
    {
        base::set_log_sink(nullptr);
        base::set_max_log_level(m_previous_level);
    }

    // A copy taken under the lock, so the caller can walk it while other threads go on logging.
    std::vector<CapturedRecord> records() const
    {
        std::lock_guard lock(m_sink->mutex);
        return m_sink->records;
    }

    bool contains(std::string_view message) const
    {
        for (const auto& record : records())
            if (record.message == message)
                return true;
        return false;
    }

private:
    struct Sink final : base::LogSink {
        void write(base::LogLevel level, std::string_view target, std::string_view message) override
        {
            std::lock_guard lock(mutex);
            // The views are copied into strings because the record outlives the call.
            records.push_back({ level, std::string(target), std::string(message) });
        }
        mutable std::mutex mutex;
        std::vector<CapturedRecord> records;
    };
    std::shared_ptr<Sink> m_sink;
    base::LogLevel m_previous_level;
};

} // namespace tobrin::testing
