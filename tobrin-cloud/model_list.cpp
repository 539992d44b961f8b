#include "tobrin-cloud/model_list.h"

#include "tobrin-cloud/http_client.h"
#include "tobrin-cloud/json_reader.h"

namespace tobrin::cloud {
namespace {

namespace jr = json_reader;

std::unexpected<CloudError> fault(std::string text) { return std::unexpected(CloudError::response(std::move(text))); }

} // namespace

std::expected<std::vector<GeminiModelEntry>, CloudError> decode_gemini_model_list(const std::string& body)
{
    auto answer = jr::parse_record(body);
    if (!answer)
        return fault(answer.error());
    auto models = jr::list(*answer, "models");
    if (!models)
        return fault(models.error());
    std::vector<GeminiModelEntry> entries;
    for (const auto& model : **models) {
        if (auto is_record = jr::expect_record(model, "a model"); !is_record)
            return fault(is_record.error());
        auto name = jr::required_text(model, "name");
        if (!name)
            return fault(name.error());
        auto methods = jr::list(model, "supportedGenerationMethods");
        if (!methods)
            return fault(methods.error());
        GeminiModelEntry entry { std::move(*name), {} };
        for (const auto& method : **methods) {
            auto text = jr::expect_text(method, "a generation method");
            if (!text)
                return fault(text.error());
            entry.supported_generation_methods.push_back(std::move(*text));
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::expected<std::vector<std::string>, CloudError> decode_model_id_list(const std::string& body)
{
    auto answer = jr::parse_record(body);
    if (!answer)
        return fault(answer.error());
    auto data = jr::list(*answer, "data");
    if (!data)
        return fault(data.error());
    std::vector<std::string> ids;
    for (const auto& model : **data) {
        if (auto is_record = jr::expect_record(model, "a model"); !is_record)
            return fault(is_record.error());
        auto id = jr::required_text(model, "id");
        if (!id)
            return fault(id.error());
        ids.push_back(std::move(*id));
    }
    return ids;
}

std::expected<std::vector<std::string>, CloudError> list_openai_models(std::string_view root, std::string_view key)
{
    HttpRequest request;
    request.method = HttpMethod::Get;
    request.url = join_url(root, "models");
    request.time_limit = kModelListTimeLimit;
    request.max_answer_bytes = kMaxModelListAnswerBytes;
    auto answer = send_cloud_request(with_bearer_auth(std::move(request), key));
    if (!answer)
        return std::unexpected(std::move(answer.error()));
    return decode_model_id_list(*answer);
}

} // namespace tobrin::cloud
