// Data protection on Linux: libsodium's secretbox under a per-user key kept in the
// keyring. The keyring is what ties a blob to one user: another user, or this user on
// another machine, holds another key (or none), and the blob does not open.

#include "platform/data_protection.h"

#include <sodium.h>

#include <array>
#include <mutex>

namespace tobrin::platform {

namespace {

constexpr unsigned char kFormat = 1;
constexpr std::size_t kHeaderBytes = 1 + crypto_secretbox_NONCEBYTES;
constexpr std::string_view kKeyLabel = "Data protection key";

using SecretKey = std::array<unsigned char, crypto_secretbox_KEYBYTES>;

// Wipes the key wherever this function returns.
struct KeyWipe {
    SecretKey& key;
    ~KeyWipe() { sodium_memzero(key.data(), key.size()); }
};

bool sodium_ready()
{
    static const bool ready = sodium_init() >= 0;
    return ready;
}

DataProtectionError unavailable(std::string detail)
{
    return { DataProtectionErrorKind::Unavailable, std::move(detail) };
}

// The stored text back into key bytes; false for anything that is not exactly one key
// in canonical base64.
bool decode_key(const std::string& text, SecretKey& key)
{
    std::size_t length = 0;
    if (sodium_base642bin(key.data(), key.size(), text.data(), text.size(), nullptr, &length, nullptr,
                          sodium_base64_VARIANT_ORIGINAL)
        != 0)
        return false;
    return length == key.size();
}

std::string encode_key(const SecretKey& key)
{
    std::string text(sodium_base64_ENCODED_LEN(key.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), key.data(), key.size(), sodium_base64_VARIANT_ORIGINAL);
    text.resize(text.size() - 1); // the terminating NUL
    return text;
}

class SecretboxDataProtection final : public DataProtection {
public:
    explicit SecretboxDataProtection(std::shared_ptr<CredentialStore> keys)
        : m_keys(std::move(keys))
    {
    }

    std::expected<std::string, DataProtectionError> unprotect(std::string_view blob) override
    {
        if (!sodium_ready())
            return std::unexpected(unavailable("the cryptography library did not start"));
        if (blob.size() < kHeaderBytes + crypto_secretbox_MACBYTES || static_cast<unsigned char>(blob[0]) != kFormat)
            return std::unexpected(DataProtectionError { DataProtectionErrorKind::Damaged, {} });

        auto stored = m_keys->read_secret(data_protection_key_id());
        if (!stored)
            return std::unexpected(unavailable(stored.error().detail()));
        SecretKey key {};
        KeyWipe wipe { key };
        // No key of this user's, or one this system did not write: nothing it sealed.
        bool usable = *stored && decode_key(**stored, key);
        if (*stored)
            sodium_memzero((*stored)->data(), (*stored)->size());
        if (!usable)
            return std::unexpected(DataProtectionError { DataProtectionErrorKind::OtherUser, {} });

        const auto* bytes = reinterpret_cast<const unsigned char*>(blob.data());
        std::size_t sealed_size = blob.size() - kHeaderBytes;
        std::string plain(sealed_size - crypto_secretbox_MACBYTES, '\0');
        if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()), bytes + kHeaderBytes,
                                       sealed_size, bytes + 1, key.data())
            != 0) {
            sodium_memzero(plain.data(), plain.size());
            return std::unexpected(DataProtectionError { DataProtectionErrorKind::OtherUser, {} });
        }
        return plain;
    }

    std::expected<std::string, DataProtectionError> protect(std::string_view bytes) override
    {
        if (!sodium_ready())
            return std::unexpected(unavailable("the cryptography library did not start"));
        SecretKey key {};
        KeyWipe wipe { key };
        if (auto found = user_key(key); !found)
            return std::unexpected(found.error());

        std::string blob(kHeaderBytes + crypto_secretbox_MACBYTES + bytes.size(), '\0');
        auto* out = reinterpret_cast<unsigned char*>(blob.data());
        out[0] = kFormat;
        randombytes_buf(out + 1, crypto_secretbox_NONCEBYTES);
        crypto_secretbox_easy(out + kHeaderBytes, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                              out + 1, key.data());
        return blob;
    }

private:
    // The user's key, made and stored the first time one is needed. One at a time in
    // this process, so that two first uses cannot each store a key of their own.
    std::expected<void, DataProtectionError> user_key(SecretKey& key)
    {
        std::lock_guard lock(m_create_mutex);
        auto stored = m_keys->read_secret(data_protection_key_id());
        if (!stored)
            return std::unexpected(unavailable(stored.error().detail()));
        if (*stored) {
            bool usable = decode_key(**stored, key);
            sodium_memzero((*stored)->data(), (*stored)->size());
            // Never replaced: whatever it sealed would be lost with it.
            if (!usable)
                return std::unexpected(unavailable("the stored data protection key is malformed"));
            return {};
        }
        crypto_secretbox_keygen(key.data());
        std::string text = encode_key(key);
        auto written = m_keys->write_secret(data_protection_key_id(), text, kKeyLabel);
        sodium_memzero(text.data(), text.size());
        if (!written)
            return std::unexpected(unavailable(written.error().detail()));
        return {};
    }

    std::shared_ptr<CredentialStore> m_keys;
    std::mutex m_create_mutex;
};

} // namespace

std::shared_ptr<DataProtection> keyring_data_protection(std::shared_ptr<CredentialStore> keys)
{
    return std::make_shared<SecretboxDataProtection>(std::move(keys));
}

} // namespace tobrin::platform
