#pragma once

// Sealing small secrets (API keys in another program's settings file) so that only the
// user who sealed them can open them again. On Linux a blob is sealed with libsodium's
// secretbox (XSalsa20-Poly1305) under a key of the user's own, kept in the user's
// keyring; the blob is a format byte, the 24-byte nonce and the sealed bytes.

#include "platform/credential_store.h"

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace tobrin::platform {

enum class DataProtectionErrorKind {
    Damaged,     // not a sealed blob at all: too short, or a format this system never wrote
    OtherUser,   // a well-formed blob that this user's key does not open (another user or
                 // machine, or altered after sealing), or this user has no key at all
    Unavailable, // the keyring that keeps the key cannot be reached or is locked
};

class [[nodiscard]] DataProtectionError {
public:
    // `detail`: Unavailable: the keyring's own description; else empty.
    DataProtectionError(DataProtectionErrorKind kind, std::string detail = {})
        : m_kind(kind)
        , m_detail(std::move(detail))
    {
    }

    DataProtectionErrorKind kind() const { return m_kind; }
    const std::string& detail() const { return m_detail; }

    // The fixed English text of the kind.
    std::string_view kind_text() const
    {
        switch (m_kind) {
        case DataProtectionErrorKind::Damaged: return "the protected data is damaged";
        case DataProtectionErrorKind::OtherUser: return "the protected data belongs to another user";
        case DataProtectionErrorKind::Unavailable: return "the key store cannot be reached";
        }
        return "the protected data is damaged";
    }

    bool operator==(const DataProtectionError&) const = default;

private:
    DataProtectionErrorKind m_kind;
    std::string m_detail;
};

class DataProtection {
public:
    virtual ~DataProtection() = default;
    // The sealed bytes, exactly as they were given to protect. Never shows a prompt of
    // its own beyond what the keyring does for a locked collection.
    virtual std::expected<std::string, DataProtectionError> unprotect(std::string_view blob) = 0;
    // Seals `bytes` for the current user, creating the user's key on first use. Used to
    // make fixtures; the program itself only opens what another program sealed.
    virtual std::expected<std::string, DataProtectionError> protect(std::string_view bytes) = 0;
};

// The Linux implementation over `keys` (the desktop's keyring unless a test brings
// another store). Nothing is contacted until the first call.
std::shared_ptr<DataProtection> keyring_data_protection(std::shared_ptr<CredentialStore> keys);

// Where the user's sealing key lives in the keyring, as base64 text.
inline const CredentialId& data_protection_key_id()
{
    static const CredentialId id { "user-data-protection", "secretbox-key" };
    return id;
}

} // namespace tobrin::platform
