#pragma once

#include <string>
#include <string_view>

namespace tobrin::base {

enum class BaseErrorKind {
    ThreadStart, // the system would not create another thread
    HttpInit,    // libcurl could not be initialised
    HttpShare,   // libcurl could not set up what every transfer of a client shares
    LibraryOpen, // a library opened when first needed could not be loaded
};

// How the base services fail where a step of the system itself refuses. JSON and
// HTTP transfers have errors of their own (JsonError, HttpFailure).
class [[nodiscard]] BaseError {
public:
    explicit BaseError(BaseErrorKind kind, std::string detail = {})
        : m_kind(kind)
        , m_detail(std::move(detail))
    {
    }

    BaseErrorKind kind() const { return m_kind; }
    // The fixed English text of the kind.
    std::string_view kind_text() const
    {
        switch (m_kind) {
        case BaseErrorKind::ThreadStart: return "the thread could not be started";
        case BaseErrorKind::HttpInit: return "libcurl could not be initialised";
        case BaseErrorKind::HttpShare: return "libcurl could not share name lookups and TLS sessions";
        case BaseErrorKind::LibraryOpen: return "a library could not be opened";
        }
        return "the system refused a base service";
    }
    // The system's own words (a thread's creation error, the loader's reason naming the
    // library), for the log.
    const std::string& detail() const { return m_detail; }

    bool operator==(const BaseError&) const = default;

private:
    BaseErrorKind m_kind;
    std::string m_detail;
};

} // namespace tobrin::base
