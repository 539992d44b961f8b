#pragma once

// The users' API keys, one per provider, kept in the desktop's credential store
// (never in a file) under the application identifier and the provider name.

#include "tobrin-cloud/cloud_error.h"

#include <array>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tobrin::cloud {

// The provider names the keys are stored under.
inline constexpr std::string_view kGeminiKeyName = "gemini";
inline constexpr std::string_view kOpenAiKeyName = "openai";
inline constexpr std::string_view kAnthropicKeyName = "anthropic";
inline constexpr std::string_view kOpenAiCompatibleKeyName = "openai-compatible";
// Every name a key has been stored under: what is filed under the application
// identifier in the store is these and nothing else.
inline constexpr std::array<std::string_view, 4> kApiKeyNames { kGeminiKeyName, kOpenAiKeyName, kAnthropicKeyName,
                                                                kOpenAiCompatibleKeyName };

struct ApiKeyEntry {
    std::string service; // the application identifier
    std::string user;    // the provider name, trimmed

    bool operator==(const ApiKeyEntry&) const = default;
};

// The entry of a provider; a blank name is Keychain "provider name is empty".
// Touches nothing in the store.
std::expected<ApiKeyEntry, CloudError> api_key_entry(std::string_view provider_name);

// The label the store shows beside the key of a provider.
std::string api_key_label(std::string_view provider_name);

// The stored key exactly as stored, or none when nothing is stored for the provider.
std::expected<std::optional<std::string>, CloudError> load_api_key(std::string_view provider_name);

// Stores the key trimmed of white space, replacing any earlier one. A blank key
// removes the stored one instead, so that clearing a key field forgets the key.
std::expected<void, CloudError> store_api_key(std::string_view provider_name, std::string_view key);

// Removes the stored key; nothing stored is not an error.
std::expected<void, CloudError> delete_stored_api_key(std::string_view provider_name);

} // namespace tobrin::cloud
