#pragma once

#include "platform/data_protection.h"

#include <mutex>
#include <optional>

namespace tobrin::platform {

// Data protection for unit tests: a blob is "fake:" + the owner's name + ":" + the bytes,
// readable in a test's expectations. A blob of another owner is OtherUser, anything
// without the form is Damaged; `fail_with` makes every call fail until cleared.
class FakeDataProtection final : public DataProtection {
public:
    explicit FakeDataProtection(std::string owner = "me")
        : m_owner(std::move(owner))
    {
    }

    std::expected<std::string, DataProtectionError> unprotect(std::string_view blob) override
    {
        std::lock_guard lock(m_mutex);
        if (m_failure)
            return std::unexpected(*m_failure);
        constexpr std::string_view kPrefix = "fake:";
        auto owner_end = blob.find(':', kPrefix.size());
        if (!blob.starts_with(kPrefix) || owner_end == std::string_view::npos)
            return std::unexpected(DataProtectionError { DataProtectionErrorKind::Damaged, {} });
        if (blob.substr(kPrefix.size(), owner_end - kPrefix.size()) != m_owner)
            return std::unexpected(DataProtectionError { DataProtectionErrorKind::OtherUser, {} });
        return std::string(blob.substr(owner_end + 1));
    }

    std::expected<std::string, DataProtectionError> protect(std::string_view bytes) override
    {
        std::lock_guard lock(m_mutex);
        if (m_failure)
            return std::unexpected(*m_failure);
        return "fake:" + m_owner + ":" + std::string(bytes);
    }

    void fail_with(std::optional<DataProtectionError> failure)
    {
        std::lock_guard lock(m_mutex);
        m_failure = std::move(failure);
    }

private:
    std::mutex m_mutex;
    std::string m_owner;
    std::optional<DataProtectionError> m_failure;
};

} // namespace tobrin::platform
