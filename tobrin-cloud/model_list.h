#pragma once

#include "tobrin-cloud/cloud_error.h"

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace tobrin::cloud {

// One model of the Gemini listing, as the service names it ("models/gemini-…").
struct GeminiModelEntry {
    std::string name;
    std::vector<std::string> supported_generation_methods;

    bool operator==(const GeminiModelEntry&) const = default;
};

// The Gemini form of a model list ({"models": [...]}); a decoding fault is Response.
std::expected<std::vector<GeminiModelEntry>, CloudError> decode_gemini_model_list(const std::string& body);

// The id form answered by OpenAI, OpenAI-compatible servers and Anthropic
// ({"data": [{"id": ...}]}): the ids in the answer's order.
std::expected<std::vector<std::string>, CloudError> decode_model_id_list(const std::string& body);

// GET {root}/models with bearer authorisation when the key is not blank: every id,
// unfiltered and unsorted.
std::expected<std::vector<std::string>, CloudError> list_openai_models(std::string_view root, std::string_view key);

} // namespace tobrin::cloud
