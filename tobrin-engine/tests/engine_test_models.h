#pragma once

// Installs a model into a models folder the way an import leaves it: its files, a
// model.json and the ready marker, so the engines find it through the real store.

#include "tobrin-engine/catalog.h"
#include "tobrin-engine/store.h"

#include "tobrin-base/testing/temp_folder.h"

#include <filesystem>
#include <string>
#include <vector>

namespace tobrin::engine::testing {

inline ModelInfo model_info(std::string id, ModelFamily family, std::vector<std::string> languages,
                            bool streaming = false)
{
    ModelInfo info;
    info.id = std::move(id);
    info.name = info.id;
    info.family = family;
    info.backend = family == ModelFamily::Whisper ? ModelBackend::Whisper : ModelBackend::Sherpa;
    info.languages = std::move(languages);
    info.size_mb = 1;
    info.files.push_back({ "http://127.0.0.1/model.bin", std::string(64, '0'), 1, "model.bin", false });
    info.accuracy = 1;
    info.speed = 1;
    info.license = "MIT";
    info.source = "http://127.0.0.1/";
    info.streaming = streaming;
    return info;
}

// Writes `files` (name to content) into the model's folder, its model.json and a
// ready marker listing them (a placeholder file when there is none).
inline std::filesystem::path install_model(const std::filesystem::path& models_folder, const ModelInfo& info,
                                           const std::vector<std::pair<std::string, std::string>>& files)
{
    auto folder = models_folder / info.id;
    std::filesystem::create_directories(folder);
    std::vector<InstalledFile> listed;
    auto add = [&](const std::string& name, const std::string& content) {
        tobrin::testing::write_text(folder / name, content);
        listed.push_back({ name, content.size() });
    };
    for (const auto& [name, content] : files)
        add(name, content);
    if (listed.empty())
        add("placeholder", "x");
    tobrin::testing::write_text(folder / "model.json", write_model_info_json(info));
    if (!write_ready_marker(folder, listed))
        throw std::runtime_error("cannot write the ready marker");
    return folder;
}

} // namespace tobrin::engine::testing
