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

// The items a search found, released together.
struct ItemList {
    ~ItemList() { g_list_free_full(items, g_object_unref); }
    GList* items { nullptr };
};

struct ServiceRef {
    ~ServiceRef()
    {
        if (service != nullptr)
            g_object_unref(service);
    }
    SecretService* service { nullptr };
};

CredentialError still_locked()
{
    return { CredentialErrorKind::NoStorageAccess, "the keyring is locked and was not unlocked", 0 };
}

std::expected<void, CredentialError> connect(ServiceRef& ref)
{
    ErrorGuard guard;
    ref.service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &guard.error);
    if (ref.service == nullptr)
        return std::unexpected(guard.error != nullptr
                                   ? to_credential_error(guard.error)
                                   : CredentialError { CredentialErrorKind::NoStorageAccess, "no Secret Service", 0 });
    return {};
}

// Every item stored under the id, locked or not. Only an empty list means that
// nothing is stored: a locked item is still there, its secret just out of reach.
std::expected<void, CredentialError> find_items(SecretService* service, const CredentialId& id, ItemList& found)
{
    Attributes attributes(id);
    ErrorGuard guard;
    found.items = secret_service_search_sync(service, credential_schema(), attributes.table, SECRET_SEARCH_ALL, nullptr,
                                             &guard.error);
    if (guard.error != nullptr)
        return std::unexpected(to_credential_error(guard.error));
    return {};
}

bool same_object(gconstpointer a, gconstpointer b)
{
    return std::strcmp(g_dbus_proxy_get_object_path(G_DBUS_PROXY(const_cast<void*>(a))),
                       g_dbus_proxy_get_object_path(G_DBUS_PROXY(const_cast<void*>(b))))
           == 0;
}

// Asks the store to unlock `locked` (it may show its unlock prompt) and tells
// whether every one of them came back unlocked. A refused or unavailable prompt is
// no D-Bus error at all: it only leaves the items out of the unlocked list.
std::expected<void, CredentialError> unlock_items(SecretService* service, GList* locked)
{
    if (locked == nullptr)
        return {};
    ErrorGuard guard;
    ItemList unlocked;
    secret_service_unlock_sync(service, locked, nullptr, &unlocked.items, &guard.error);
    if (guard.error != nullptr)
        return std::unexpected(to_credential_error(guard.error));
    for (GList* item = locked; item != nullptr; item = item->next) {
        bool opened = false;
        for (GList* done = unlocked.items; done != nullptr && !opened; done = done->next)
            opened = same_object(item->data, done->data);
        if (!opened)
            return std::unexpected(still_locked());
    }
    return {};
}

class SecretServiceStore final : public CredentialStore {
public:
    std::expected<std::optional<std::string>, CredentialError> read_secret(const CredentialId& id) override
    {
        ServiceRef service;
        if (auto connected = connect(service); !connected)
            return std::unexpected(connected.error());
        ItemList found;
        if (auto searched = find_items(service.service, id, found); !searched)
            return std::unexpected(searched.error());
        if (found.items == nullptr)
            return std::optional<std::string>();

        // Of several copies (in different collections), an unlocked one needs no prompt.
        SecretItem* item = nullptr;
        for (GList* each = found.items; each != nullptr && item == nullptr; each = each->next) {
            if (!secret_item_get_locked(SECRET_ITEM(each->data)))
                item = SECRET_ITEM(each->data);
        }
        if (item == nullptr) {
            item = SECRET_ITEM(found.items->data);
            GList only { item, nullptr, nullptr };
            if (auto unlocked = unlock_items(service.service, &only); !unlocked)
                return std::unexpected(unlocked.error());
        }

        ErrorGuard guard;
        if (!secret_item_load_secret_sync(item, nullptr, &guard.error) || guard.error != nullptr) {
            if (guard.error == nullptr)
                return std::unexpected(
                    CredentialError { CredentialErrorKind::PlatformFailure, "the secret was not read", 0 });
            return std::unexpected(to_credential_error(guard.error));
        }
        SecretValue* value = secret_item_get_secret(item);
        if (value == nullptr)
            return std::unexpected(
                CredentialError { CredentialErrorKind::PlatformFailure, "the item holds no secret", 0 });
        gsize length = 0;
        const gchar* bytes = secret_value_get(value, &length);
        std::optional<std::string> secret;
        // Checked here: the text accessors of libsecret turn a secret that is not
        // UTF-8 into "none".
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
        // A locked default collection is unlocked first (the store's prompt); refused,
        // the call fails with "is locked".
        gboolean stored = secret_password_storev_binary_sync(credential_schema(), attributes.table,
                                                             SECRET_COLLECTION_DEFAULT, label_text.c_str(), value,
                                                             nullptr, &guard.error);
        secret_value_unref(value);
        if (!stored || guard.error != nullptr) {
            if (guard.error == nullptr)
                return std::unexpected(
                    CredentialError { CredentialErrorKind::PlatformFailure, "the item was not stored", 0 });
            return std::unexpected(to_credential_error(guard.error));
        }
        return {};
    }

    std::expected<void, CredentialError> delete_secret(const CredentialId& id) override
    {
        ServiceRef service;
        if (auto connected = connect(service); !connected)
            return std::unexpected(connected.error());
        ItemList found;
        if (auto searched = find_items(service.service, id, found); !searched)
            return std::unexpected(searched.error());

        // All or nothing: a copy left behind in a locked collection would be found by
        // the next read, so removal only starts once every copy can be removed.
        GList* locked = nullptr;
        for (GList* each = found.items; each != nullptr; each = each->next) {
            if (secret_item_get_locked(SECRET_ITEM(each->data)))
                locked = g_list_prepend(locked, each->data);
        }
        auto unlocked = unlock_items(service.service, locked);
        g_list_free(locked);
        if (!unlocked)
            return std::unexpected(unlocked.error());

        for (GList* each = found.items; each != nullptr; each = each->next) {
            ErrorGuard guard;
            if (!secret_item_delete_sync(SECRET_ITEM(each->data), nullptr, &guard.error) || guard.error != nullptr) {
                if (guard.error == nullptr)
                    return std::unexpected(
                        CredentialError { CredentialErrorKind::PlatformFailure, "the item was not removed", 0 });
                return std::unexpected(to_credential_error(guard.error));
            }
        }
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
