#pragma once

// "Today" in the user's time zone. A zone is asked for one thing only, its offset from
// UTC at an instant, so that the program can use the system's rules while a test hands
// in the rules of a zone whose clocks skip midnight, whatever zone the machine runs in.

#include <cstdint>
#include <memory>

namespace tobrin::app::commands {

class LocalZone {
public:
    virtual ~LocalZone() = default;
    // Local time minus UTC, in seconds, at the instant `unix_seconds`.
    virtual std::int64_t utc_offset_seconds(std::int64_t unix_seconds) const = 0;
};

// The rules the C library uses for local time: TZ when set, else /etc/localtime.
std::shared_ptr<const LocalZone> system_local_zone();

// The first instant, in Unix milliseconds, whose local date is the local date of
// `now_ms`. Usually that date's midnight; when the clock was set back across midnight,
// the first of the two midnights; when it jumped forward over midnight (the date
// starts at 01:00), the instant of the jump.
std::int64_t local_day_start_ms(const LocalZone&, std::int64_t now_ms);

} // namespace tobrin::app::commands
