/*
 * Holds the built-in clean-up instructions, lays the user's prompts over them and translates
 * provider words into the settings' enumeration. The id is what ties things together: it decides
 * whether a user prompt replaces an entry, and run_cleanup uses it to find the instruction to
 * send.
 */
#include "app/text/cleanup_prompts.h"

#include <fmt/format.h>

#include <algorithm>

namespace tobrin::app {

namespace {

// The Arabic filler words are written as escapes so that no editor can reorder or
// normalise them; the texts are exact byte for byte (the settings bridge compares the
// page's prompts with them to tell an unchanged built-in from a user's own).
constexpr std::string_view kCleanUp =
    "You tidy up dictated text. Fix punctuation, capitalisation and obvious transcription slips. Remove filler "
    "words, false starts and repeated words (for example um, uh, er, like, you know, \u064a\u0639\u0646\u064a, "
    "\u0627\u0647, \u0627\u0645\u0645). Keep the speaker's own wording, tone and language: do not rephrase, "
    "summarise or translate. The text may mix Arabic (including regional dialects) and English; keep every word in "
    "the language and script it was spoken in, and keep technical terms in English.";

// The pieces of each text are joined with nothing between them, so the space before a closing
// quote is part of the prompt; without it two words would run together.
constexpr std::string_view kProfessional =
    "Rewrite the dictated text in a clear, professional tone that suits a work email or document. Fix grammar and "
    "punctuation, remove fillers and repetition, and tighten the wording without changing the meaning or adding "
    "information. Keep the original language; if it mixes Arabic and English, keep that mix and keep technical "
    "terms in English.";

constexpr std::string_view kCasual =
    "Rewrite the dictated text as a short, friendly chat message. Keep it natural and conversational, fix "
    "punctuation, remove fillers and repetition, and keep the meaning. Do not add greetings, sign-offs or emoji "
    "that were not spoken. Keep the original language and any Arabic and English mix.";

constexpr std::string_view kBullets =
    "Turn the dictated text into a concise bullet list: one idea per line, each line starting with \"- \". Remove "
    "fillers and repetition, keep the speaker's facts and terms, and do not add information. Keep the original "
    "language and any Arabic and English mix.";

} // namespace

// The order carries meaning: run_cleanup falls back to the first entry when the configured id is
// not found, so "clean_up" has to stay in front.
std::vector<CleanupPrompt> builtin_cleanup_prompts()
{
    return {
        { "clean_up", "Clean up", std::string(kCleanUp) },
        { "professional", "Professional", std::string(kProfessional) },
        { "casual", "Casual message", std::string(kCasual) },
        { "bullets", "Bullet points", std::string(kBullets) },
    };
}

// Replacing in place keeps positions stable. A user prompt with id "casual" takes the third place
// and the list stays at four; one with id "notes" becomes the fifth. A user's own "clean_up" stays
// first and so also becomes the fallback instruction.
std::vector<CleanupPrompt> cleanup_prompts(const std::vector<store::PromptSetting>& custom_prompts)
{
    auto prompts = builtin_cleanup_prompts();
    for (const auto& custom : custom_prompts) {
        CleanupPrompt prompt { custom.id, custom.name, custom.prompt };
        // The search covers entries appended by earlier rounds, so of two user prompts with the
        // same id the later one wins and ids stay unique.
        auto same_id = std::ranges::find(prompts, custom.id, &CleanupPrompt::id);
        if (same_id != prompts.end())
            *same_id = std::move(prompt);
        else
            prompts.push_back(std::move(prompt));
    }
    return prompts;
}

std::expected<store::CleanupProvider, TextError> parse_cloud_provider(std::string_view text)
{
    if (text == "gemini")
        return store::CleanupProvider::Gemini;
    if (text == "openai")
        return store::CleanupProvider::OpenAi;
    if (text == "anthropic")
        return store::CleanupProvider::Anthropic;
    if (text == "openaiCompatible")
        return store::CleanupProvider::OpenAiCompatible;
    // The comparison is case-sensitive, so "OpenAI" ends here, and so does an empty word. The
    // rejected word is quoted in the message.
    return std::unexpected(TextError(TextErrorKind::UnknownProvider, fmt::format("unknown provider `{}`", text)));
}

} // namespace tobrin::app
