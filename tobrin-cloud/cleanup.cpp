/*
 * Sends a dictated text to a language model with rewriting instructions and gives back the trimmed
 * answer. cleanup_text settles the model and the system text, then branches on the provider:
 * Gemini bodies are built here and posted through gemini_generate, OpenAI and compatible servers
 * share openai_chat, and Anthropic has its own request. Each request body goes through json_text,
 * and each answer through the reader for its format. Failures travel back as CloudError values,
 * and nothing is remembered between calls.
 */
#include "tobrin-cloud/cleanup.h"

#include "tobrin-base/unicode_text.h"
#include "tobrin-base/utf8.h"
#include "tobrin-cloud/answer_decoder.h"
#include "tobrin-cloud/gemini.h"
#include "tobrin-cloud/http_client.h"
#include "tobrin-cloud/text.h"

#include <nlohmann/json.hpp>

namespace tobrin::cloud {
namespace {

using CleanupJson = nlohmann::json;

constexpr std::string_view kAnthropicVersion = "2023-06-01";
// The Messages API requires max_tokens on each request; it bounds the length of the rewritten
// text.
constexpr int kAnthropicMaxTokens = 4096;

// Gives a fault worded in this code the Response kind, while the overload below passes on an error
// that already has its kind. Both return std::unexpected, which converts to the std::expected of
// the calling function.
std::unexpected<CloudError> cleanup_fault(std::string text)
{
    return std::unexpected(CloudError::response(std::move(text)));
}
std::unexpected<CloudError> cleanup_fault(CloudError error)
{
    return std::unexpected(std::move(error));
}

// Bodies are built from texts a user or a recogniser produced. nlohmann refuses to
// write ill-formed UTF-8 (it throws), so the texts are made valid first; a request
// that still cannot be written is one that cannot be built.
template<typename Build>
std::expected<std::string, CloudError> json_text(Build build)
{
    // build() runs inside the try as well, so an exception thrown while the value is put together
    // ends as the same Network error as one from dump().
    try {
        return build().dump();
    } catch (const std::exception& error) {
        return std::unexpected(CloudError::network(error.what()));
    }
}

// Uses the content of the first choice but decodes them all, so an ill-formed second choice fails
// the whole answer even when the first is good.
std::expected<std::string, CloudError> read_chat_response(const std::string& body)
{
    auto answer = AnswerDecoder::read(body);
    if (!answer)
        return cleanup_fault(answer.error());
    auto choices = answer->list(answer->top(), "choices");
    if (!choices)
        return cleanup_fault(choices.error());
    std::optional<std::string> first_content;
    for (std::size_t index = 0; index < (*choices)->size(); ++index) {
        const CleanupJson& choice = (**choices)[index];
        if (auto is_record = expect_record(choice, "a choice"); !is_record)
            return cleanup_fault(is_record.error());
        auto message = answer->required_record(choice, "message");
        if (!message)
            return cleanup_fault(message.error());
        auto content = answer->optional_text(**message, "content");
        if (!content)
            return cleanup_fault(content.error());
        if (index == 0)
            first_content = std::move(*content);
    }
    // Unset for an empty list and also when the first choice has no content, so both give this
    // fault. Content that is present but blank passes and comes back as an empty string.
    if (!first_content)
        return cleanup_fault("no choices in response");
    return std::string(base::trim_unicode_white_space(*first_content));
}

// Joins the text blocks in order with nothing between them: "Hello " and "world" give "Hello
// world".
std::expected<std::string, CloudError> read_message_response(const std::string& body)
{
    auto answer = AnswerDecoder::read(body);
    if (!answer)
        return cleanup_fault(answer.error());
    auto blocks = answer->list(answer->top(), "content");
    if (!blocks)
        return cleanup_fault(blocks.error());
    std::string text;
    for (const auto& block : **blocks) {
        if (auto is_record = expect_record(block, "a content block"); !is_record)
            return cleanup_fault(is_record.error());
        auto type = answer->required_text(block, "type");
        if (!type)
            return cleanup_fault(type.error());
        auto block_text = answer->optional_text(block, "text");
        if (!block_text)
            return cleanup_fault(block_text.error());
        // Blocks of other types are checked like the rest but add nothing to the result.
        if (*type == "text" && *block_text)
            text += **block_text;
    }
    // Only an empty list is a fault; a list without a text block gives an empty string.
    if ((*blocks)->empty())
        return cleanup_fault("no content in response");
    return std::string(base::trim_unicode_white_space(text));
}

// The system text is a top-level field here, not a message with a role as in openai_chat. The
// caller must already have refused a blank key, because this function adds the key header without
// looking at it.
std::expected<std::string, CloudError> anthropic_message(std::string_view key, std::string_view model,
                                                         std::string_view system, std::string_view text)
{
    auto body = json_text([&] {
        return CleanupJson {
            { "model", base::utf8_lossy(model) },
            { "max_tokens", kAnthropicMaxTokens },
            { "system", base::utf8_lossy(system) },
            { "messages", CleanupJson::array({ { { "role", "user" }, { "content", base::utf8_lossy(text) } } }) },
        };
    });
    if (!body)
        return std::unexpected(std::move(body.error()));
    HttpRequest request;
    request.method = HttpMethod::Post;
    // The default Anthropic root carries no version, so the path names it; the default OpenAI root
    // already ends in one.
    request.url = join_url(base_urls().anthropic, "v1/messages");
    request.headers.push_back({ "x-api-key", std::string(base::trim_unicode_white_space(key)), Sensitive::Yes });
    request.headers.push_back({ "anthropic-version", std::string(kAnthropicVersion) });
    request.json_body = std::move(*body);
    request.time_limit = kCleanupTimeLimit;
    auto answer = send_cloud_request(std::move(request));
    if (!answer)
        return std::unexpected(std::move(answer.error()));
    return read_message_response(*answer);
}

} // namespace

// The empty name for a compatible server is what makes openai_chat answer "no model selected" when
// the caller chose none.
std::string_view default_cleanup_model(CloudProvider::Kind kind)
{
    switch (kind) {
    case CloudProvider::Kind::Gemini: return kDefaultGeminiModel;
    case CloudProvider::Kind::OpenAi: return "gpt-4o-mini";
    case CloudProvider::Kind::Anthropic: return "claude-haiku-4-5";
    case CloudProvider::Kind::OpenAiCompatible: return "";
    }
    return "";
}

std::expected<std::string, CloudError> cleanup_text(const CloudProvider& provider, std::string_view key,
                                                    std::string_view model, std::string_view instructions,
                                                    std::string_view text)
{
    if (base::trim_unicode_white_space(text).empty())
        return std::string();
    std::string_view chosen_model = base::trim_unicode_white_space(model);
    if (chosen_model.empty())
        chosen_model = default_cleanup_model(provider.kind());
    // The guard comes last, after a blank line, and is added even when the instructions are blank.
    std::string system(base::trim_unicode_white_space(instructions));
    system += "\n\n";
    system += kCleanupGuard;

    switch (provider.kind()) {
    case CloudProvider::Kind::Gemini: {
        auto body = json_text([&] {
            // nlohmann reads a braced list of name and value pairs as an object, so the lists are
            // wrapped in CleanupJson::array to come out as arrays.
            return CleanupJson {
                { "systemInstruction",
                  { { "parts", CleanupJson::array({ { { "text", base::utf8_lossy(system) } } }) } } },
                { "contents",
                  CleanupJson::array(
                      { { { "role", "user" },
                          { "parts", CleanupJson::array({ { { "text", base::utf8_lossy(text) } } }) } } }) },
                { "generationConfig", { { "temperature", 0.2 } } },
            };
        });
        if (!body)
            return std::unexpected(std::move(body.error()));
        // No key check is needed in this branch, since gemini_generate refuses a blank key itself.
        return gemini_generate(key, chosen_model, std::move(*body), kCleanupTimeLimit);
    }
    // The key is checked before the call because openai_chat takes a blank key to mean a server
    // without authorisation.
    case CloudProvider::Kind::OpenAi:
        if (base::trim_unicode_white_space(key).empty())
            return std::unexpected(CloudError::no_key());
        return openai_chat(base_urls().openai, key, chosen_model, system, text);
    case CloudProvider::Kind::Anthropic:
        if (base::trim_unicode_white_space(key).empty())
            return std::unexpected(CloudError::no_key());
        return anthropic_message(key, chosen_model, system, text);
    case CloudProvider::Kind::OpenAiCompatible:
        return openai_chat(provider.base_url(), key, chosen_model, system, text);
    }
    return std::unexpected(CloudError::response("unknown provider"));
}

std::expected<std::string, CloudError> openai_chat(std::string_view root, std::string_view key, std::string_view model,
                                                   std::string_view system, std::string_view text)
{
    // Tests for empty, not blank: cleanup_text has trimmed the name by now, and another caller
    // must do the same.
    if (model.empty())
        return cleanup_fault("no model selected");
    auto body = json_text([&] {
        return CleanupJson {
            { "model", base::utf8_lossy(model) },
            { "messages", CleanupJson::array({
                              { { "role", "system" }, { "content", base::utf8_lossy(system) } },
                              { { "role", "user" }, { "content", base::utf8_lossy(text) } },
                          }) },
        };
    });
    if (!body)
        return std::unexpected(std::move(body.error()));
    HttpRequest request;
    request.method = HttpMethod::Post;
    request.url = join_url(root, "chat/completions");
    request.json_body = std::move(*body);
    request.time_limit = kCleanupTimeLimit;
    auto answer = send_cloud_request(with_bearer_auth(std::move(request), key));
    if (!answer)
        return std::unexpected(std::move(answer.error()));
    return read_chat_response(*answer);
}

} // namespace tobrin::cloud
