#pragma once

// The page's words for the cloud providers and the keyring entries their API keys are
// stored under. The page says "openaiCompatible", the keyring "openai-compatible": the
// two never mix, and no other word (another case, a blank around it) names anything.

#include "app/text/text_error.h"
#include "tobrin-store/settings.h"

#include <expected>
#include <string>
#include <string_view>

namespace tobrin::app::commands {

struct ProviderKey {
    store::CleanupProvider provider;
    std::string_view key_name; // the keyring entry
};

// "gemini", "openai", "anthropic", "openaiCompatible", exactly; anything else gives
// "unknown provider `{word}`" with the word as received.
std::expected<ProviderKey, TextError> provider_key_entry(std::string_view page_word);

} // namespace tobrin::app::commands
