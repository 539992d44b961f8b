/*
 * Turns the page's word into the provider and the keyring entry its API key is stored under; a
 * word that fails to parse returns the parser's own error unchanged.
 */
#include "app/commands/provider_keys.h"

#include "app/text/cleanup_prompts.h"
#include "tobrin-cloud/api_keys.h"

namespace tobrin::app::commands {

std::expected<ProviderKey, TextError> provider_key_entry(std::string_view page_word)
{
    auto provider = parse_cloud_provider(page_word);
    if (!provider)
        return std::unexpected(std::move(provider.error()));
    // There is no default case, so compiler switch warnings can point out a provider added without
    // a key name.
    switch (*provider) {
    case store::CleanupProvider::Gemini: return ProviderKey { *provider, cloud::kGeminiKeyName };
    case store::CleanupProvider::OpenAi: return ProviderKey { *provider, cloud::kOpenAiKeyName };
    case store::CleanupProvider::Anthropic: return ProviderKey { *provider, cloud::kAnthropicKeyName };
    case store::CleanupProvider::OpenAiCompatible: return ProviderKey { *provider, cloud::kOpenAiCompatibleKeyName };
    }
    return std::unexpected(TextError(TextErrorKind::UnknownProvider, "unknown provider"));
}

} // namespace tobrin::app::commands
