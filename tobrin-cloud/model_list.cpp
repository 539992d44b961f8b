/*
 * Decodes the two shapes of model listing and fetches the id shape over HTTP. Both decoders open
 * the body with `AnswerDecoder`, take the list member and walk it in order, moving the texts into
 * a result of their own. They are all or nothing: the first element that does not fit ends the
 * walk with its error, and the entries gathered so far are dropped. `list_openai_models` hands a
 * received body to the id decoder, while a sending error goes to the caller as it is.
 */
#include "tobrin-cloud/model_list.h"

#include "tobrin-cloud/answer_decoder.h"
#include "tobrin-cloud/http_client.h"

namespace tobrin::cloud {
namespace {

// A bare `std::unexpected` converts to the result type of either decoder, so both can share this.
std::unexpected<CloudError> model_list_fault(CloudError error)
{
    return std::unexpected(std::move(error));
}

} // namespace

std::expected<std::vector<GeminiModelEntry>, CloudError> decode_gemini_model_list(const std::string& body)
{
    auto answer = AnswerDecoder::read(body);
    if (!answer)
        return model_list_fault(answer.error());
    auto models = answer->list(answer->top(), "models");
    if (!models)
        return model_list_fault(models.error());
    std::vector<GeminiModelEntry> entries;
    for (const auto& model : **models) {
        if (auto is_record = expect_record(model, "a model"); !is_record)
            return model_list_fault(is_record.error());
        auto name = answer->required_text(model, "name");
        if (!name)
            return model_list_fault(name.error());
        auto methods = answer->list(model, "supportedGenerationMethods");
        if (!methods)
            return model_list_fault(methods.error());
        GeminiModelEntry entry { std::move(*name), {} };
        for (const auto& method : **methods) {
            auto text = expect_text(method, "a generation method");
            if (!text)
                return model_list_fault(text.error());
            entry.supported_generation_methods.push_back(std::move(*text));
        }
        entries.push_back(std::move(entry));
    }
    // A list without elements gives an empty vector, which is a success and not an error.
    return entries;
}

std::expected<std::vector<std::string>, CloudError> decode_model_id_list(const std::string& body)
{
    auto answer = AnswerDecoder::read(body);
    if (!answer)
        return model_list_fault(answer.error());
    auto data = answer->list(answer->top(), "data");
    if (!data)
        return model_list_fault(data.error());
    std::vector<std::string> ids;
    for (const auto& model : **data) {
        if (auto is_record = expect_record(model, "a model"); !is_record)
            return model_list_fault(is_record.error());
        auto id = answer->required_text(model, "id");
        if (!id)
            return model_list_fault(id.error());
        ids.push_back(std::move(*id));
    }
    return ids;
}

std::expected<std::vector<std::string>, CloudError> list_openai_models(std::string_view root, std::string_view key)
{
    HttpRequest request;
    request.method = HttpMethod::Get;
    // A root ending in "/v1" or in "/v1/" gives "/v1/models" either way.
    request.url = join_url(root, "models");
    // Both limits replace the defaults of `HttpRequest`: 15 seconds instead of 30, and 8 MiB
    // instead of 4. A longer body is an error, not a shortened list.
    request.time_limit = kModelListTimeLimit;
    request.max_answer_bytes = kMaxModelListAnswerBytes;
    auto answer = send_cloud_request(with_bearer_auth(std::move(request), key));
    if (!answer)
        return std::unexpected(std::move(answer.error()));
    return decode_model_id_list(*answer);
}

} // namespace tobrin::cloud
