#pragma once

#include "tobrin-engine/catalog.h"
#include "tobrin-engine/engine_error.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tobrin::engine {

struct UiModel;

// Written last into a model's folder: a model is installed exactly when this file
// lists its files and each of them is there with the listed size.
inline constexpr std::string_view kReadyMarkerName = ".tobrin-ready.json";

enum class ModelStatusKind { NotDownloaded, Downloading, Ready, Corrupt };

struct ModelStatus {
    ModelStatusKind kind { ModelStatusKind::NotDownloaded };
    float percent { 0 }; // 0 to 100, only while Downloading

    bool operator==(const ModelStatus&) const = default;
};

// One file of an installed model: its path inside the model folder ('/' between
// components) and its size in bytes.
struct InstalledFile {
    std::string path;
    std::uint64_t size { 0 };

    bool operator==(const InstalledFile&) const = default;
};

// Shared between a running download, which moves `downloaded`, and the readers of
// the downloads registry.
struct DownloadProgress {
    explicit DownloadProgress(std::uint64_t total_bytes)
        : total(total_bytes)
    {
    }
    std::atomic<std::uint64_t> downloaded { 0 };
    const std::uint64_t total;
    std::atomic<bool> cancelled { false }; // set once, never cleared
};

enum class DownloadOutcomeKind { Done, Cancelled, Failure };

struct DownloadOutcome {
    DownloadOutcomeKind kind { DownloadOutcomeKind::Done };
    std::string message; // the EngineError's message of a Failure

    bool operator==(const DownloadOutcome&) const = default;
};

// Called on the downloading thread with (downloaded, total) bytes.
using DownloadProgressCallback = std::function<void(std::uint64_t, std::uint64_t)>;

// What deleting or re-importing a model needs of the speech back end: destroy every
// loaded engine or parked recognizer of that model, one slot at a time, waiting for
// a running use of a slot to end first.
class EngineSlots {
public:
    virtual ~EngineSlots() = default;
    virtual void unload_model(std::string_view model_id) = 0;
};

struct ModelStoreOptions {
    // Replaces the environment's TOBRIN_MODEL_BASE (the same trimming applies).
    std::optional<std::string> model_base;
    std::chrono::milliseconds connect_timeout { std::chrono::seconds(30) };
    // Bounds the wait for a response's headers and for each piece of its body.
    std::chrono::milliseconds read_timeout { std::chrono::seconds(60) };
};

// The models folder with the catalog and the registry of running downloads. Every
// call may come from any thread; custom models are read from disk on every call so
// an import or a deletion shows at once.
class ModelStore {
public:
    ModelStore(std::filesystem::path models_folder, std::vector<ModelInfo> catalog, ModelStoreOptions = {});
    ModelStore(const ModelStore&) = delete;
    ModelStore& operator=(const ModelStore&) = delete;

    const std::filesystem::path& models_folder() const { return m_models_folder; }
    const std::vector<ModelInfo>& catalog() const { return m_catalog; }
    std::filesystem::path model_folder(std::string_view id) const { return m_models_folder / id; }

    // The catalog entry, else the installed custom model of that id.
    std::expected<ModelInfo, EngineError> find_model(std::string_view id) const;
    // Like find_model, for a model whose status is Ready (NotDownloaded otherwise).
    std::expected<ModelInfo, EngineError> find_ready_model(std::string_view id) const;
    // The catalog in its order, then the custom models the folder holds.
    std::vector<ModelInfo> all_models() const;
    // Whether the model can be fetched again once deleted: a catalog entry, or a model
    // of the folder while a model host is configured (it serves every model by its id).
    // An imported file, or a model known only from the folder it was put in, comes
    // from nowhere but the user: once deleted it is gone.
    bool offers_download(const ModelInfo&) const;

    // A running download wins over what lies on disk.
    ModelStatus model_status(std::string_view id) const;
    ModelStatus check_ready_marker(std::string_view id) const;

    // Fetches, verifies and unpacks the model's files and marks it ready. Blocks.
    DownloadOutcome download_model(std::string_view id, const DownloadProgressCallback&);
    // Asks the running download of the id to stop; true when one was running.
    bool cancel_download(std::string_view id);

    // Unloads, stops any download of the model, waits for it to end, and removes
    // the model's folder.
    std::expected<void, EngineError> delete_model(std::string_view id, EngineSlots&);
    // Makes a custom model of a whisper.cpp ggml file.
    std::expected<UiModel, EngineError> import_model(const std::filesystem::path& file, EngineSlots&);

private:
    std::expected<void, EngineError> run_download(const ModelInfo&, DownloadProgress&, const DownloadProgressCallback&);
    std::shared_ptr<DownloadProgress> begin_download(const std::string& id, std::uint64_t total,
                                                     std::optional<EngineError>& refusal);
    void finish_download(const std::string& id);
    std::optional<std::string> model_base() const;

    std::filesystem::path m_models_folder;
    std::vector<ModelInfo> m_catalog;
    ModelStoreOptions m_options;

    mutable std::mutex m_downloads_mutex;
    std::condition_variable m_downloads_changed;
    std::map<std::string, std::shared_ptr<DownloadProgress>, std::less<>> m_downloads;
    std::set<std::string, std::less<>> m_deleting;
    // Deletions per id so far: a download queued before a deletion gives way to it.
    std::map<std::string, std::uint64_t, std::less<>> m_deletions;
};

// TOBRIN_MODELS_DIR when it is set and not empty, else "models" in the data folder.
// The folder is not created here.
std::filesystem::path resolve_models_folder(const std::filesystem::path& data_folder);

// The marker's JSON in the pretty layout of the models folder.
std::string ready_marker_json(const std::vector<InstalledFile>&);
// Writes the marker through "<marker>.tmp" and a rename, so readers see the old or
// the new marker and never half of one.
std::expected<void, EngineError> write_ready_marker(const std::filesystem::path& model_folder,
                                                    const std::vector<InstalledFile>&);

// SHA-256 of a file as 64 lowercase hexadecimal digits. The flag (may be null) is
// tested before each MiB read.
std::expected<std::string, EngineError> sha256_file(const std::filesystem::path&, const std::atomic<bool>* cancel);

// The share of a download done, 0 to 100; 0 while the total is unknown (0).
float download_percent(std::uint64_t downloaded, std::uint64_t total);

// The id part of an imported file's stem: "ggml-" prefixes dropped, ASCII letters
// lowered, digits, '_' and '.' kept, anything else one '-', outer '-' trimmed.
std::string custom_model_slug(std::string_view stem);

// The download base from TOBRIN_MODEL_BASE's raw value: white space around it and
// trailing '/' removed; none when unset, not UTF-8 or blank.
std::optional<std::string> normalized_model_base(const char* raw);

} // namespace tobrin::engine
