#pragma once

#include "tobrin-base/testing/log_capture.h"

#include <string_view>

namespace tobrin::testing {

// Whether any captured record's message holds `part` anywhere: for checking that a
// secret appears in no line at all.
inline bool log_mentions(const LogCapture& logs, std::string_view part)
{
    for (const auto& record : logs.records())
        if (record.message.find(part) != std::string::npos)
            return true;
    return false;
}

} // namespace tobrin::testing
