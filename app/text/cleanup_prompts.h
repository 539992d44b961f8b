#pragma once

#include "app/text/text_error.h"
#include "tobrin-store/settings.h"

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace tobrin::app {

// An instruction the clean-up sends to the language model with the dictated text.
struct CleanupPrompt {
    std::string id;
    std::string name;   // shown to the user
    std::string prompt; // the instruction
    bool operator==(const CleanupPrompt&) const = default;
};

// "clean_up", "professional", "casual", "bullets", in that order.
std::vector<CleanupPrompt> builtin_cleanup_prompts();

// The built-in prompts with the user's laid over them: a user prompt whose id is
// already in the list (built-in or an earlier user prompt) takes that entry's place,
// any other is appended. Never empty.
std::vector<CleanupPrompt> cleanup_prompts(const std::vector<store::PromptSetting>& custom_prompts);

// The page's provider words "gemini", "openai", "anthropic", "openaiCompatible",
// matched exactly; anything else gives "unknown provider `{}`".
std::expected<store::CleanupProvider, TextError> parse_cloud_provider(std::string_view text);

} // namespace tobrin::app
