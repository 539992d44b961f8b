#pragma once

#include "tobrin-engine/engine_error.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tobrin::engine {

enum class ModelFamily {
    Whisper,
    Parakeet,
    Moonshine,
    SenseVoice,
    Canary,
    Qwen3Asr,
    CohereTranscribe,
    Zipformer,
    Nemotron
};
enum class ModelBackend { Whisper, Sherpa };

// The words these enumerations have in the catalog and in model.json.
std::string_view family_word(ModelFamily);
std::string_view backend_word(ModelBackend);

struct ModelFile {
    std::string url;
    std::string sha256;
    std::uint64_t size { 0 };
    std::string rel_path;   // one plain file name inside the model's folder
    bool archive { false }; // a tar.bz2 unpacked into the folder after the download

    bool operator==(const ModelFile&) const = default;
};

struct ModelInfo {
    std::string id;
    std::string name;
    ModelFamily family { ModelFamily::Whisper };
    ModelBackend backend { ModelBackend::Whisper };
    std::vector<std::string> languages; // "multi" alone marks a multilingual Whisper model
    std::uint32_t size_mb { 0 };
    std::vector<ModelFile> files;
    std::uint8_t accuracy { 0 };
    std::uint8_t speed { 0 };
    std::vector<std::string> recommended_for;
    std::string license;
    std::string source;
    bool streaming { false };

    bool operator==(const ModelInfo&) const = default;
};

// Reads one model record: the JSON object of the catalog and of model.json, or the
// same values as an array in field order. Any deviation (a duplicate key, a missing
// or mistyped field, a number out of its range, anything after the value, a
// rel_path that is not one plain file name) gives none.
std::optional<ModelInfo> parse_model_info(std::string_view json);

// Reads a catalog: one JSON array of model records with valid, distinct ids. The
// error (InvalidCatalog) says what is wrong, for the start-up failure.
std::expected<std::vector<ModelInfo>, EngineError> parse_catalog(std::string_view json);

// The catalog compiled into the program.
std::string_view builtin_catalog_json();

// The pretty two-space form in which model.json is written; `streaming` and
// `archive` appear only when true.
std::string write_model_info_json(const ModelInfo&);

// Ids become folder names: only ASCII letters, digits, '-', '.' and '_', never
// empty, "." or "..".
bool is_valid_model_id(std::string_view id);

// A single path component that stays inside the folder it is joined to.
bool is_plain_file_name(std::string_view name);

// The custom model described by `folder`/model.json, when that file is readable
// UTF-8, parses, and names the folder as its id. Never fails loudly: a damaged or
// foreign file simply gives none.
std::optional<ModelInfo> read_custom_model(const std::filesystem::path& folder);

} // namespace tobrin::engine
