#pragma once

#include "tobrin-engine/catalog.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tobrin::engine {

class ModelStore;

enum class UiModelStatusKind { NotDownloaded, Downloading, Ready, Corrupt };

// The install status as the page shows it; byte counts only while downloading.
struct UiModelStatus {
    UiModelStatusKind kind { UiModelStatusKind::NotDownloaded };
    std::uint64_t downloaded { 0 };
    std::uint64_t total { 0 };

    bool operator==(const UiModelStatus&) const = default;
};

// One row of the page's model list.
struct UiModel {
    std::string id;
    std::string name;
    std::string family; // the page's word: "sensevoice", "qwen3asr", "cohere", "custom", ...
    std::string backend;
    std::vector<std::string> languages;
    std::uint32_t size_mb { 0 };
    std::uint8_t accuracy { 0 };
    std::uint8_t speed { 0 };
    std::vector<std::string> recommended_for;
    std::string license;
    std::optional<std::string> attribution; // none for a custom model
    bool streaming { false };
    bool translates { false };
    bool is_custom { false };
    UiModelStatus status;

    bool operator==(const UiModel&) const = default;
};

struct ModelStatus;

// The page's form of a status; a download's bytes are estimated from its percent
// over the model's `total` bytes.
UiModelStatus ui_model_status(const ModelStatus&, std::uint64_t total);

// `dedicated_gpu`: whether the user's accelerator resolves to a GPU that is not
// integrated; it decides which model the page recommends for Arabic.
UiModel build_ui_model(const ModelStore&, const ModelInfo&, bool dedicated_gpu);

// The row and the status in the page's camelCase JSON, keys in field order.
std::string write_ui_model_json(const UiModel&);
std::string write_ui_model_status_json(const UiModelStatus&);

} // namespace tobrin::engine
