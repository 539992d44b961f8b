#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace tobrin::app {

// The shape of every error of the application's areas, as the libraries' errors have
// it: a kind to switch on, and the one line of English the page or the log shows.
// That line is written where the failure is known (it names the model, the file, the
// provider), so it is the detail and the message at once.
template<class Kind>
class [[nodiscard]] AppError {
public:
    AppError(Kind kind, std::string detail)
        : m_kind(kind)
        , m_detail(std::move(detail))
    {
    }

    Kind kind() const { return m_kind; }
    const std::string& detail() const { return m_detail; }
    std::string_view message() const { return m_detail; }

    bool operator==(const AppError&) const = default;

private:
    Kind m_kind;
    std::string m_detail;
};

} // namespace tobrin::app
