#pragma once

#include <string>
#include <string_view>

namespace tobrin::platform {

enum class PlatformErrorKind {
    Unavailable, // the system service cannot be reached: no session bus, no sound server, no answer in time
    Failed,      // the service was reached and failed or refused the request
};

// The error of the operating-system facilities that have no error of their own.
class [[nodiscard]] PlatformError {
public:
    explicit PlatformError(PlatformErrorKind kind, std::string detail = {})
        : m_kind(kind)
        , m_detail(std::move(detail))
    {
    }

    PlatformErrorKind kind() const { return m_kind; }
    // The system's own description of the failure, for the log.
    const std::string& detail() const { return m_detail; }
    // The fixed English text of the kind.
    std::string_view kind_text() const
    {
        switch (m_kind) {
        case PlatformErrorKind::Unavailable: return "the system service cannot be reached";
        case PlatformErrorKind::Failed: return "the system service failed the request";
        }
        return "the system service failed the request";
    }

    bool operator==(const PlatformError&) const = default;

private:
    PlatformErrorKind m_kind;
    std::string m_detail;
};

} // namespace tobrin::platform
