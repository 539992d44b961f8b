#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tobrin::platform {

// One secret in the system's credential store: on Linux a Secret Service item with
// the attributes "service" and "account".
struct CredentialId {
    std::string service;
    std::string account;
};

enum class CredentialErrorKind {
    NoStorageAccess, // the store cannot be reached (no Secret Service, no D-Bus, locked)
    PlatformFailure, // the store was reached and refused or failed the call
    BadEncoding,     // a stored secret that is not UTF-8 text
    TooLong,         // a value past the store's own size limit
};

class [[nodiscard]] CredentialError {
public:
    // `detail`: NoStorageAccess, PlatformFailure: the system's description of the
    // failure; TooLong: the name of the attribute that was too long. `limit`: TooLong only.
    CredentialError(CredentialErrorKind kind, std::string detail = {}, std::size_t limit = 0)
        : m_kind(kind)
        , m_detail(std::move(detail))
        , m_limit(limit)
    {
    }

    CredentialErrorKind kind() const { return m_kind; }
    const std::string& detail() const { return m_detail; }
    std::size_t limit() const { return m_limit; }

    // The fixed English text of the kind.
    std::string_view kind_text() const
    {
        switch (m_kind) {
        case CredentialErrorKind::NoStorageAccess: return "the secure storage cannot be reached";
        case CredentialErrorKind::PlatformFailure: return "the secure storage failed the request";
        case CredentialErrorKind::BadEncoding: return "a stored secret is not UTF-8 text";
        case CredentialErrorKind::TooLong: return "a value is longer than the secure storage allows";
        }
        return "the secure storage failed the request";
    }

    bool operator==(const CredentialError&) const = default;

private:
    CredentialErrorKind m_kind;
    std::string m_detail;
    std::size_t m_limit { 0 };
};

// Every call blocks its thread for one round trip to the store; any thread may call.
class CredentialStore {
public:
    virtual ~CredentialStore() = default;

    // No secret under the id is not an error: the result is then empty. Only that:
    // a secret that is there but locked away (a locked keyring whose unlock prompt was
    // refused) is NoStorageAccess.
    virtual std::expected<std::optional<std::string>, CredentialError> read_secret(const CredentialId&) = 0;
    // Creates the secret or replaces the one stored under the same id.
    virtual std::expected<void, CredentialError> write_secret(const CredentialId&, std::string_view secret,
                                                              std::string_view label) = 0;
    // Removing a secret that is not there succeeds; one that cannot be removed
    // (locked) is an error, and then nothing under the id was removed.
    virtual std::expected<void, CredentialError> delete_secret(const CredentialId&) = 0;
};

// The desktop's credential store (the Secret Service on Linux). Nothing is contacted
// until the first call.
std::shared_ptr<CredentialStore> system_credential_store();

} // namespace tobrin::platform
