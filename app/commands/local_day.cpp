#include "app/commands/local_day.h"

#include <algorithm>
#include <ctime>
#include <optional>

namespace tobrin::app::commands {

namespace {

constexpr std::int64_t kSecondsPerDay = 86400;
// No zone is further than this from UTC, and no day longer than 24 hours plus this.
constexpr std::int64_t kLargestOffset = 26 * 3600;

std::int64_t floor_div(std::int64_t value, std::int64_t divisor)
{
    std::int64_t quotient = value / divisor;
    return (value % divisor != 0 && (value < 0) != (divisor < 0)) ? quotient - 1 : quotient;
}

class SystemZone final : public LocalZone {
public:
    std::int64_t utc_offset_seconds(std::int64_t unix_seconds) const override
    {
        std::time_t instant = static_cast<std::time_t>(unix_seconds);
        std::tm local {};
        if (!::localtime_r(&instant, &local))
            return 0;
        return local.tm_gmtoff;
    }
};

// Local time of an instant, in seconds counted as if local time were UTC.
std::int64_t local_seconds(const LocalZone& zone, std::int64_t unix_seconds)
{
    return unix_seconds + zone.utc_offset_seconds(unix_seconds);
}

} // namespace

std::shared_ptr<const LocalZone> system_local_zone()
{
    static const auto zone = std::make_shared<const SystemZone>();
    return zone;
}

std::int64_t local_day_start_ms(const LocalZone& zone, std::int64_t now_ms)
{
    std::int64_t now = floor_div(now_ms, 1000);
    std::int64_t midnight = floor_div(local_seconds(zone, now), kSecondsPerDay) * kSecondsPerDay;

    // Each offset in force around that midnight names one instant that may read
    // 00:00:00 there; it does when the offset is really in force at that instant.
    std::optional<std::int64_t> first;
    for (std::int64_t probe : { midnight - kLargestOffset, midnight, midnight + kLargestOffset }) {
        std::int64_t candidate = midnight - zone.utc_offset_seconds(probe);
        if (local_seconds(zone, candidate) == midnight)
            first = std::min(first.value_or(candidate), candidate);
    }
    if (first)
        return *first * 1000;

    // No instant reads midnight: the clock jumped over it. The date begins with the
    // jump, the first instant whose local time is past midnight. Local time only rises
    // between these bounds when no clock is set back there.
    std::int64_t low = midnight - kLargestOffset;  // local time before midnight
    std::int64_t high = midnight + kLargestOffset; // local time after it
    while (high - low > 1) {
        std::int64_t middle = low + (high - low) / 2;
        if (local_seconds(zone, middle) >= midnight)
            high = middle;
        else
            low = middle;
    }
    return high * 1000;
}

} // namespace tobrin::app::commands
