/*
 * Keeps API keys in the platform's credential store, with the application identifier as service
 * and the trimmed provider name as user. Loading, storing and deleting each build that entry
 * first, so a blank name fails before the store is touched, and then turn the store's errors into
 * keychain errors. The store is looked up anew for each operation, and a test can substitute its
 * own.
 */
#include "tobrin-cloud/api_keys.h"

#include "platform/credential_store.h"
#include "tobrin-base/unicode_text.h"
#include "tobrin-cloud/testing/credentials.h"

#include <fmt/format.h>

#include <mutex>

#ifndef TOBRIN_APP_ID
#error "TOBRIN_APP_ID must name the application identifier"
#endif

namespace tobrin::cloud {
namespace {

std::mutex g_store_mutex;
std::shared_ptr<platform::CredentialStore> g_store_override;

std::shared_ptr<platform::CredentialStore> credential_store()
{
    {
        // The pointer is copied under the lock, so the caller's store stays alive even if the
        // override is replaced meanwhile. The lock ends before any secret is read or written, so a
        // slow store does not hold it.
        std::lock_guard lock(g_store_mutex);
        if (g_store_override)
            return g_store_override;
    }
    return platform::system_credential_store();
}

CloudError to_cloud_error(const platform::CredentialError& error)
{
    switch (error.kind()) {
    case platform::CredentialErrorKind::NoStorageAccess:
        return CloudError::keychain(fmt::format("Couldn't access platform secure storage: {}", error.detail()));
    case platform::CredentialErrorKind::PlatformFailure:
        return CloudError::keychain(fmt::format("Platform secure storage failure: {}", error.detail()));
    case platform::CredentialErrorKind::BadEncoding: return CloudError::keychain("Data is not UTF-8 encoded");
    case platform::CredentialErrorKind::TooLong:
        return CloudError::keychain(
            fmt::format("Attribute '{}' is longer than platform limit of {} chars", error.detail(), error.limit()));
    }
    // The switch has no default, which lets compilers warn about a kind left out. A value that
    // matches no case ends here as a platform failure.
    return CloudError::keychain(fmt::format("Platform secure storage failure: {}", error.detail()));
}

platform::CredentialId credential_id(const ApiKeyEntry& entry)
{
    return { entry.service, entry.user };
}

} // namespace

std::expected<ApiKeyEntry, CloudError> api_key_entry(std::string_view provider_name)
{
    // Names that differ only in outer white space share one entry.
    std::string_view name = base::trim_unicode_white_space(provider_name);
    if (name.empty())
        return std::unexpected(CloudError::keychain("provider name is empty"));
    return ApiKeyEntry { TOBRIN_APP_ID, std::string(name) };
}

std::string api_key_label(std::string_view provider_name)
{
    return fmt::format("Tobrin {} API key", provider_name);
}

std::expected<std::optional<std::string>, CloudError> load_api_key(std::string_view provider_name)
{
    auto entry = api_key_entry(provider_name);
    if (!entry)
        return std::unexpected(std::move(entry.error()));
    auto secret = credential_store()->read_secret(credential_id(*entry));
    if (!secret)
        return std::unexpected(to_cloud_error(secret.error()));
    return std::move(*secret);
}

std::expected<void, CloudError> store_api_key(std::string_view provider_name, std::string_view key)
{
    auto entry = api_key_entry(provider_name);
    if (!entry)
        return std::unexpected(std::move(entry.error()));
    std::string_view trimmed = base::trim_unicode_white_space(key);
    // A key of nothing but white space means no key: the stored one is deleted, and no empty
    // secret is written.
    if (trimmed.empty())
        return delete_stored_api_key(provider_name);
    // The label uses the trimmed name from the entry, so it agrees with the user the secret is
    // filed under.
    auto written = credential_store()->write_secret(credential_id(*entry), trimmed, api_key_label(entry->user));
    if (!written)
        return std::unexpected(to_cloud_error(written.error()));
    return {};
}

std::expected<void, CloudError> delete_stored_api_key(std::string_view provider_name)
{
    auto entry = api_key_entry(provider_name);
    if (!entry)
        return std::unexpected(std::move(entry.error()));
    auto removed = credential_store()->delete_secret(credential_id(*entry));
    if (!removed)
        return std::unexpected(to_cloud_error(removed.error()));
    return {};
}

namespace testing {

// The override holds for the whole process. Passing null returns to the system store, and an
// operation already under way keeps the store it fetched.
void use_credential_store(std::shared_ptr<platform::CredentialStore> store)
{
    std::lock_guard lock(g_store_mutex);
    g_store_override = std::move(store);
}

} // namespace testing

} // namespace tobrin::cloud
