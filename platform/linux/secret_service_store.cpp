// The credential store on Linux: Secret Service items (gnome-keyring, KWallet's
// Secret Service bridge, KeePassXC) reached through libsecret.

#include "platform/credential_store.h"

#include <libsecret/secret.h>

#include <cstring>

namespace tobrin::platform {
namespace {

// Matched by attributes only, so that items written by other programs under the same
// service and account (secret-tool, an earlier build) are found too.
const SecretSchema* credential_schema()
{
    static const SecretSchema schema = [] {
        SecretSchema value;
        std::memset(&value, 0, sizeof value);
        value.name = "org.freedesktop.Secret.Generic";
        value.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
        value.attributes[0] = { "service", SECRET_SCHEMA_ATTRIBUTE_STRING };
        value.attributes[1] = { "account", SECRET_SCHEMA_ATTRIBUTE_STRING };
        return value;
    }();
    return &schema;
}

struct Attributes {
    explicit Attributes(const CredentialId& id)
        : table(g_hash_table_new(g_str_hash, g_str_equal))
    {
        // The table borrows the strings: `id` outlives every call below.
        g_hash_table_insert(table, const_cast<char*>("service"), const_cast<char*>(id.service.c_str()));
        g_hash_table_insert(table, const_cast<char*>("account"), const_cast<char*>(id.account.c_str()));
    }
    ~Attributes() { g_hash_table_unref(table); }
    Attributes(const Attributes&) = delete;
    Attributes& operator=(const Attributes&) = delete;

    GHashTable* table;
};

struct ErrorGuard {
    ~ErrorGuard()
    {
        if (error != nullptr)
            g_error_free(error);
    }
    GError* error { nullptr };
};

// A bus or service that is missing, gone or locked means the store cannot be reached
// at all; everything else is a failure of the store itself.
CredentialError to_credential_error(const GError* error)
{
    std::string detail = error->message != nullptr ? error->message : "unknown error";
    bool unreachable = error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR
        || g_error_matches(error, SECRET_ERROR, SECRET_ERROR_IS_LOCKED);
    return { unreachable ? CredentialErrorKind::NoStorageAccess : CredentialErrorKind::PlatformFailure,
             std::move(detail), 0 };
}

class SecretServiceStore final : public CredentialStore {
public:
    std::expected<std::optional<std::string>, CredentialError> read_secret(const CredentialId& id) override
    {
        Attributes attributes(id);
        ErrorGuard guard;
        // The binary form: the text form turns a secret that is not UTF-8 into "none".
        SecretValue* value
            = secret_password_lookupv_binary_sync(credential_schema(), attributes.table, nullptr, &guard.error);
        if (guard.error != nullptr)
            return std::unexpected(to_credential_error(guard.error));
        if (value == nullptr)
            return std::optional<std::string>();
        gsize length = 0;
        const gchar* bytes = secret_value_get(value, &length);
        std::optional<std::string> secret;
        if (g_utf8_validate_len(bytes, length, nullptr))
            secret.emplace(bytes, length);
        secret_value_unref(value);
        if (!secret)
            return std::unexpected(CredentialError { CredentialErrorKind::BadEncoding, {}, 0 });
        return secret;
    }

    std::expected<void, CredentialError> write_secret(const CredentialId& id, std::string_view secret,
                                                      std::string_view label) override
    {
        Attributes attributes(id);
        ErrorGuard guard;
        std::string label_text(label);
        SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
        gboolean stored = secret_password_storev_binary_sync(credential_schema(), attributes.table,
                                                             SECRET_COLLECTION_DEFAULT, label_text.c_str(), value,
                                                             nullptr, &guard.error);
        secret_value_unref(value);
        if (!stored || guard.error != nullptr) {
            if (guard.error == nullptr)
                return std::unexpected(CredentialError { CredentialErrorKind::PlatformFailure, "the item was not stored", 0 });
            return std::unexpected(to_credential_error(guard.error));
        }
        return {};
    }

    std::expected<void, CredentialError> delete_secret(const CredentialId& id) override
    {
        Attributes attributes(id);
        ErrorGuard guard;
        // FALSE without an error means there was nothing to remove.
        secret_password_clearv_sync(credential_schema(), attributes.table, nullptr, &guard.error);
        if (guard.error != nullptr)
            return std::unexpected(to_credential_error(guard.error));
        return {};
    }
};

} // namespace

std::shared_ptr<CredentialStore> system_credential_store()
{
    static const std::shared_ptr<CredentialStore> store = std::make_shared<SecretServiceStore>();
    return store;
}

} // namespace tobrin::platform
