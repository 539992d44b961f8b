// The model picker of the cloud settings: which models the stored key may use, as the
// provider lists them. One request per call, nothing cached, nothing announced.

#include "app/commands/command_table.h"
#include "app/commands/families.h"
#include "app/commands/provider_keys.h"
#include "app/commands/secret_text.h"
#include "app/core/core.h"
#include "tobrin-base/unicode_text.h"
#include "tobrin-cloud/api_keys.h"
#include "tobrin-cloud/http_client.h"
#include "tobrin-cloud/model_list.h"

#include <algorithm>
#include <string>
#include <vector>

namespace tobrin::app::commands {

namespace {

using ModelNames = std::expected<std::vector<std::string>, cloud::CloudError>;

constexpr std::string_view kGenerateContent = "generateContent";
constexpr std::string_view kGeminiNamePrefix = "models/";

// One GET of a listing, with the listing's time limit and size bound.
cloud::HttpRequest listing_request(std::string url)
{
    cloud::HttpRequest request;
    request.method = cloud::HttpMethod::Get;
    request.url = std::move(url);
    request.time_limit = cloud::kModelListTimeLimit;
    request.max_answer_bytes = cloud::kMaxModelListAnswerBytes;
    return request;
}

// Only the models that write text; the service names them "models/…", the settings
// without that prefix.
ModelNames gemini_models(std::string_view key)
{
    auto request = listing_request(cloud::join_url(cloud::base_urls().gemini, "v1beta/models?pageSize=1000"));
    request.headers.push_back({ "x-goog-api-key", std::string(key), cloud::Sensitive::Yes });
    auto body = cloud::send_cloud_request(std::move(request));
    if (!body)
        return std::unexpected(std::move(body.error()));
    auto entries = cloud::decode_gemini_model_list(*body);
    if (!entries)
        return std::unexpected(std::move(entries.error()));
    std::vector<std::string> names;
    for (auto& entry : *entries) {
        if (std::ranges::find(entry.supported_generation_methods, kGenerateContent)
            == entry.supported_generation_methods.end())
            continue;
        std::string_view name = entry.name;
        while (name.starts_with(kGeminiNamePrefix))
            name.remove_prefix(kGeminiNamePrefix.size());
        names.emplace_back(name);
    }
    return names;
}

ModelNames anthropic_models(std::string_view key)
{
    auto request = listing_request(cloud::join_url(cloud::base_urls().anthropic, "v1/models?limit=1000"));
    request.headers.push_back({ "x-api-key", std::string(key), cloud::Sensitive::Yes });
    request.headers.push_back({ "anthropic-version", "2023-06-01", cloud::Sensitive::No });
    auto body = cloud::send_cloud_request(std::move(request));
    if (!body)
        return std::unexpected(std::move(body.error()));
    return cloud::decode_model_id_list(*body);
}

CommandResult list_cloud_models(CommandCall& call)
{
    auto entry = provider_key_entry(call.args.text("provider"));
    if (!entry)
        return refuse(CommandErrorKind::NotFound, entry.error().detail());
    // The server address as the settings hold it now; a change while the request runs
    // does not reach this call.
    std::string base_url = call.core->snapshot_settings().cleanup.base_url;

    auto stored = cloud::load_api_key(entry->key_name);
    if (!stored)
        return refuse(CommandErrorKind::Failed, stored.error().message());
    std::string loaded = stored->value_or(std::string());
    if (*stored)
        wipe_text(**stored);
    SecretText held(loaded);
    std::string_view key = base::trim_unicode_white_space(held.view());

    ModelNames names;
    switch (entry->provider) {
    case store::CleanupProvider::OpenAiCompatible:
        // A server of the user's own may need no key: asked all the same.
        names = cloud::list_openai_models(base_url, key);
        break;
    case store::CleanupProvider::Gemini:
    case store::CleanupProvider::OpenAi:
    case store::CleanupProvider::Anthropic:
        if (key.empty())
            return json_text(nlohmann::ordered_json::array());
        if (entry->provider == store::CleanupProvider::Gemini)
            names = gemini_models(key);
        else if (entry->provider == store::CleanupProvider::OpenAi)
            names = cloud::list_openai_models(cloud::base_urls().openai, key);
        else
            names = anthropic_models(key);
        break;
    }
    if (!names)
        return refuse(CommandErrorKind::Failed, names.error().message());
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (auto& name : *names)
        list.push_back(std::move(name));
    return json_text(list);
}

} // namespace

void register_cloud_model_commands(CommandTable& table)
{
    table.add({ "list_cloud_models",
                Shape::Blocking,
                Grant::MainWindow,
                { { "provider", ArgType::Text } },
                list_cloud_models });
}

} // namespace tobrin::app::commands
