#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace tobrin::testing {

// An environment variable set, or removed (none, or a null pointer), until the end of
// the scope, when the value it had before comes back.
class ScopedVariable {
public:
    ScopedVariable(const char* name, std::optional<std::string> value)
        : m_name(name)
    {
        if (const char* previous = std::getenv(name))
            m_previous = previous;
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    ScopedVariable(const char* name, const char* value)
        : ScopedVariable(name, value ? std::optional<std::string>(value) : std::nullopt)
    {
    }
    ~ScopedVariable()
    {
        if (m_previous)
            ::setenv(m_name, m_previous->c_str(), 1);
        else
            ::unsetenv(m_name);
    }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    const char* m_name;
    std::optional<std::string> m_previous;
};

} // namespace tobrin::testing
