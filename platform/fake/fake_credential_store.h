#pragma once

#include "platform/credential_store.h"

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace tobrin::platform {

// An in-memory credential store for unit tests. `fail_next` makes the following
// calls (any of the three) fail with the given error until cleared.
class FakeCredentialStore final : public CredentialStore {
public:
    std::expected<std::optional<std::string>, CredentialError> read_secret(const CredentialId& id) override
    {
        std::lock_guard lock(m_mutex);
        if (m_failure)
            return std::unexpected(*m_failure);
        auto found = m_secrets.find(key(id));
        if (found == m_secrets.end())
            return std::optional<std::string>();
        return std::optional<std::string>(found->second);
    }

    std::expected<void, CredentialError> write_secret(const CredentialId& id, std::string_view secret,
                                                      std::string_view /*label*/) override
    {
        std::lock_guard lock(m_mutex);
        if (m_failure)
            return std::unexpected(*m_failure);
        m_secrets[key(id)] = std::string(secret);
        return {};
    }

    std::expected<void, CredentialError> delete_secret(const CredentialId& id) override
    {
        std::lock_guard lock(m_mutex);
        if (m_failure)
            return std::unexpected(*m_failure);
        m_secrets.erase(key(id));
        return {};
    }

    void fail_with(std::optional<CredentialError> failure)
    {
        std::lock_guard lock(m_mutex);
        m_failure = std::move(failure);
    }

    // What is stored, bypassing the failure switch: for checking a test's outcome
    // and for planting secrets the real store could hold.
    std::optional<std::string> stored(const CredentialId& id) const
    {
        std::lock_guard lock(m_mutex);
        auto found = m_secrets.find(key(id));
        return found == m_secrets.end() ? std::nullopt : std::optional<std::string>(found->second);
    }
    void plant(const CredentialId& id, std::string secret)
    {
        std::lock_guard lock(m_mutex);
        m_secrets[key(id)] = std::move(secret);
    }
    std::size_t size() const
    {
        std::lock_guard lock(m_mutex);
        return m_secrets.size();
    }

private:
    static std::pair<std::string, std::string> key(const CredentialId& id) { return { id.service, id.account }; }

    mutable std::mutex m_mutex;
    std::map<std::pair<std::string, std::string>, std::string> m_secrets;
    std::optional<CredentialError> m_failure;
};

} // namespace tobrin::platform
