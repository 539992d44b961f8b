/*
 * Sends a dictated text to the language model service chosen in the settings and returns its
 * trimmed answer. The provider setting selects both the service and the name its key is stored
 * under; the key is loaded, the instruction looked up, and one blocking request made. Each step
 * that can fail ends the run with its own error kind, so no request goes out after a key problem.
 */
#include "app/text/cleanup.h"

#include "app/text/cleanup_prompts.h"
#include "tobrin-base/unicode_text.h"
#include "tobrin-cloud/api_keys.h"
#include "tobrin-cloud/cleanup.h"

#include <fmt/format.h>

#include <algorithm>

namespace tobrin::app {

namespace {

// Keeps a service and its key name together, so that one service's key is not sent to another.
struct ProviderChoice {
    cloud::CloudProvider provider;
    std::string_view key_name;
};

ProviderChoice provider_choice(const store::CleanupSettings& cleanup)
{
    switch (cleanup.provider) {
    case store::CleanupProvider::Gemini: return { cloud::CloudProvider::gemini(), cloud::kGeminiKeyName };
    case store::CleanupProvider::OpenAi: return { cloud::CloudProvider::open_ai(), cloud::kOpenAiKeyName };
    case store::CleanupProvider::Anthropic: return { cloud::CloudProvider::anthropic(), cloud::kAnthropicKeyName };
    case store::CleanupProvider::OpenAiCompatible:
        return { cloud::CloudProvider::open_ai_compatible(cleanup.base_url), cloud::kOpenAiCompatibleKeyName };
    }
    // Reached only if the setting holds a value outside the enumerators; such a value is treated
    // as Gemini.
    return { cloud::CloudProvider::gemini(), cloud::kGeminiKeyName };
}

} // namespace

std::expected<std::string, TextError> run_cleanup(const store::Settings& settings, std::string_view text)
{
    const auto& cleanup = settings.cleanup;
    auto choice = provider_choice(cleanup);
    auto stored = cloud::load_api_key(choice.key_name);
    // Two levels are checked: the outer one tells whether the store could be read, the inner one
    // whether it holds a key under that name.
    if (!stored)
        return std::unexpected(TextError(TextErrorKind::Keychain, std::string(stored.error().message())));
    std::string key;
    if (*stored)
        key = std::move(**stored);
    else if (choice.provider.kind() != cloud::CloudProvider::Kind::OpenAiCompatible)
        return std::unexpected(TextError(TextErrorKind::NoKey, fmt::format("No {} API key", choice.key_name)));
    // A server of the user's own may need no key at all.

    auto prompts = cleanup_prompts(cleanup.custom_prompts);
    auto chosen = std::ranges::find(prompts, cleanup.prompt_id, &CleanupPrompt::id);
    // A reference into prompts, which therefore has to outlive the request. front() is valid
    // because the built-in prompts are always in the list.
    const std::string& instruction = chosen != prompts.end() ? chosen->prompt : prompts.front().prompt;

    auto answer = cloud::cleanup_text(choice.provider, key, cleanup.model, instruction, text);
    if (!answer)
        return std::unexpected(TextError(TextErrorKind::Service, std::string(answer.error().message())));
    return std::string(base::trim_unicode_white_space(*answer));
}

} // namespace tobrin::app
