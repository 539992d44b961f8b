#pragma once

#include "platform/uninstall_registry.h"

#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace tobrin::platform {

// Values planted by a test, and a journal of every read in order, so that a test can
// tell which scopes were consulted.
class FakeUninstallRegistry final : public UninstallRegistry {
public:
    std::optional<std::string> read_value(InstallScope scope, std::string_view name) override
    {
        std::lock_guard lock(m_mutex);
        m_reads.emplace_back(scope, std::string(name));
        auto found = m_values.find({ scope, std::string(name) });
        if (found == m_values.end())
            return std::nullopt;
        return found->second;
    }

    void plant(InstallScope scope, std::string name, std::string value)
    {
        std::lock_guard lock(m_mutex);
        m_values[{ scope, std::move(name) }] = std::move(value);
    }

    std::vector<std::pair<InstallScope, std::string>> reads() const
    {
        std::lock_guard lock(m_mutex);
        return m_reads;
    }

private:
    mutable std::mutex m_mutex;
    std::map<std::pair<InstallScope, std::string>, std::string> m_values;
    std::vector<std::pair<InstallScope, std::string>> m_reads;
};

} // namespace tobrin::platform
