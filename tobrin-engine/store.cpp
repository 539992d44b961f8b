/*
 * Keeps models on disk, one folder per id below the models folder, and answers which exist and
 * which are ready. Models come from the catalog or from a custom model's own record in its folder,
 * and a ready marker listing files and sizes decides whether a folder counts as complete. An
 * import therefore removes the marker first and writes it last. Downloads and deletions of the
 * same id are kept apart through maps guarded by m_downloads_mutex, with m_downloads_changed
 * waking those who wait for the other to end.
 */
#include "tobrin-engine/store.h"

#include "tobrin-base/ascii_case.h"
#include "tobrin-base/atomic_write.h"
#include "tobrin-base/file_read.h"
#include "tobrin-base/owned_fd.h"
#include "tobrin-base/private_folders.h"
#include "tobrin-base/unicode_text.h"
#include "tobrin-base/utf8.h"
#include "tobrin-engine/catalog_json.h"
#include "tobrin-engine/store_ggml.h"
#include "tobrin-engine/store_io.h"
#include "tobrin-engine/store_ui.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace tobrin::engine {

namespace {

using detail::last_error;

// A marker entry names a file below the model folder: relative, and made of plain
// names only. Our writers never produce anything else.
bool is_inside_path(std::string_view path)
{
    if (path.empty() || path.front() == '/')
        return false;
    std::size_t start = 0;
    // The `<=` gives a path ending in '/' one more round, so its empty last part is checked too.
    // For "onnx/model.bin" the parts are 0 to 4 and 5 to 14; start then becomes 15 and the loop
    // ends.
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos)
            end = path.size();
        if (!is_plain_file_name(path.substr(start, end - start)))
            return false;
        start = end + 1;
    }
    return true;
}

// Takes two shapes: an object whose "files" holds the list, or an array whose single element is
// the list. Each entry must be a [path, size] pair, and one bad entry rejects the whole marker.
// Paths are not judged here, and an empty list passes; check_ready_marker deals with both.
std::optional<std::vector<InstalledFile>> parse_ready_marker(std::string_view text)
{
    auto value = base::read_json(text, detail::kRecordJsonPolicy);
    if (!value)
        return std::nullopt;
    const nlohmann::json* list = nullptr;
    if (value->is_object()) {
        auto found = value->find("files");
        if (found == value->end())
            return std::nullopt;
        list = &*found;
    } else if (value->is_array() && value->size() == 1) {
        list = &(*value)[0];
    }
    if (list == nullptr || !list->is_array())
        return std::nullopt;
    std::vector<InstalledFile> files;
    for (const auto& entry : *list) {
        if (!entry.is_array() || entry.size() != 2 || !entry[0].is_string())
            return std::nullopt;
        auto size = base::json_unsigned(entry[1]);
        if (!size)
            return std::nullopt;
        files.push_back({ entry[0].get<std::string>(), *size });
    }
    return files;
}

// Copies `from` into a new `to` with our own descriptors, so a link planted at the
// destination is refused rather than followed. Gives the bytes copied.
std::expected<std::uint64_t, EngineError> copy_file_nofollow(const std::filesystem::path& from,
                                                             const std::filesystem::path& to)
{
    auto opened = base::open_regular_file(from);
    if (!opened)
        return std::unexpected(EngineError::io(opened.error()));
    base::OwnedFd source(opened->release());
    base::OwnedFd target(::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!target)
        return std::unexpected(EngineError::io(last_error()));
    std::vector<char> buffer(1 << 20);
    std::uint64_t copied = 0;
    // A read may give fewer bytes than asked for, so only a count of 0 means the end. A read
    // interrupted by a signal is simply repeated.
    while (true) {
        ssize_t count = ::read(source.get(), buffer.data(), buffer.size());
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return std::unexpected(EngineError::io(last_error()));
        if (count == 0)
            break;
        if (!detail::write_all(target.get(), buffer.data(), static_cast<std::size_t>(count)))
            return std::unexpected(EngineError::io(last_error()));
        copied += static_cast<std::uint64_t>(count);
    }
    // Some file systems report a failed write only on close, so its result decides whether the
    // copy succeeded.
    if (!target.close())
        return std::unexpected(EngineError::io(last_error()));
    return copied;
}

// Whether `source` is the installed file itself: picked from the models folder, or a
// hard link to it. Copying a file onto itself empties it, since opening the target
// for writing truncates the source. The installed name is not followed: a link
// planted there is refused by the copy instead.
bool is_installed_file(const std::filesystem::path& source, const std::filesystem::path& installed)
{
    struct stat from { };
    struct stat to { };
    // Device and inode together identify a file, whatever name it was reached by. If either lookup
    // fails, as when nothing is installed yet, the answer is false.
    return ::stat(source.c_str(), &from) == 0 && ::lstat(installed.c_str(), &to) == 0 && from.st_dev == to.st_dev
           && from.st_ino == to.st_ino;
}

std::expected<std::uint64_t, EngineError> regular_file_size(const std::filesystem::path& path)
{
    struct stat info { };
    if (::stat(path.c_str(), &info) != 0)
        return std::unexpected(EngineError::io(last_error()));
    return static_cast<std::uint64_t>(info.st_size);
}

} // namespace

// 50 of 200 bytes give 25. An unknown total of 0 gives 0 instead of a division by zero, and more
// bytes than announced stay at 100.
float download_percent(std::uint64_t downloaded, std::uint64_t total)
{
    if (total == 0)
        return 0;
    return static_cast<float>(std::min(100.0, static_cast<double>(downloaded) * 100.0 / static_cast<double>(total)));
}

// Turns a file stem into the part of a custom id after "custom-". "ggml-My Model" becomes
// "my-model". The prefix is matched before lowercasing, so "GGML-x" keeps it and becomes "ggml-x".
// A stem with no usable character gives an empty slug.
std::string custom_model_slug(std::string_view stem)
{
    std::string text = base::utf8_lossy(stem);
    std::string_view rest = text;
    while (rest.starts_with("ggml-"))
        rest.remove_prefix(5);
    std::string slug;
    for (std::size_t i = 0; i < rest.size();) {
        char c = base::to_ascii_lowercase(rest[i]);
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.')
            slug += c;
        else
            slug += '-';
        // Steps over a whole code point, so a character of several bytes becomes one '-' and not
        // one per byte: "café" gives "caf-", then "caf" once the ends are trimmed.
        i += base::decode_utf8(rest.substr(i)).size;
    }
    auto first = slug.find_first_not_of('-');
    if (first == std::string::npos)
        return {};
    return slug.substr(first, slug.find_last_not_of('-') - first + 1);
}

ModelStore::ModelStore(std::filesystem::path models_folder, std::vector<ModelInfo> catalog, ModelStoreOptions options)
    : m_models_folder(std::move(models_folder))
    , m_catalog(std::move(catalog))
    , m_options(std::move(options))
{
}

// The catalog is asked first, so a folder cannot replace a catalog model by reusing its id. The id
// is validated before it becomes part of a path.
std::expected<ModelInfo, EngineError> ModelStore::find_model(std::string_view id) const
{
    for (const auto& model : m_catalog)
        if (model.id == id)
            return model;
    if (is_valid_model_id(id))
        if (auto custom = read_custom_model(model_folder(id)))
            return std::move(*custom);
    return std::unexpected(EngineError::unknown_model(std::string(id)));
}

// A model that is downloading or corrupt is reported as not downloaded, too: only the Ready status
// lets it through.
std::expected<ModelInfo, EngineError> ModelStore::find_ready_model(std::string_view id) const
{
    auto model = find_model(id);
    if (!model)
        return model;
    if (model_status(id).kind != ModelStatusKind::Ready)
        return std::unexpected(EngineError::not_downloaded(std::string(id)));
    return model;
}

// The catalog's models come first in their own order, then custom ones in the order the directory
// lists them, which is unspecified. If the folder cannot be listed, the catalog alone is returned.
std::vector<ModelInfo> ModelStore::all_models() const
{
    std::vector<ModelInfo> models = m_catalog;
    std::error_code error;
    std::filesystem::directory_iterator listing(m_models_folder, error);
    if (error)
        return models;
    for (auto it = listing; it != std::filesystem::directory_iterator(); it.increment(error)) {
        if (error)
            break;
        // A folder whose name is no valid id could never be found by its id; it is
        // not a model of ours.
        if (!is_valid_model_id(it->path().filename().native()))
            continue;
        auto custom = read_custom_model(it->path());
        if (!custom)
            continue;
        // The id compared is the one in the record, not the folder's name. The first model with an
        // id stays, so catalog entries win over custom ones.
        bool known = std::any_of(models.begin(), models.end(), [&](const ModelInfo& m) { return m.id == custom->id; });
        if (!known)
            models.push_back(std::move(*custom));
    }
    return models;
}

// A catalog model can be offered in any case. Another model needs a configured model base, and an
// id starting with "custom-" rules it out even then.
bool ModelStore::offers_download(const ModelInfo& model) const
{
    if (std::any_of(m_catalog.begin(), m_catalog.end(), [&](const ModelInfo& known) { return known.id == model.id; }))
        return true;
    return !model.id.starts_with("custom-") && model_base().has_value();
}

// A registered download hides whatever lies on disk, including a ready copy. The lock is released
// before the marker is checked, so file access does not hold up downloads.
ModelStatus ModelStore::model_status(std::string_view id) const
{
    {
        std::lock_guard lock(m_downloads_mutex);
        if (auto found = m_downloads.find(id); found != m_downloads.end()) {
            const auto& progress = *found->second;
            return { ModelStatusKind::Downloading, download_percent(progress.downloaded.load(), progress.total) };
        }
    }
    return check_ready_marker(id);
}

// Compares sizes only and reads no model data, which keeps it cheap enough for listings; a changed
// file of the same length still counts as Ready. Without a readable marker the model is
// NotDownloaded even when its files are there.
ModelStatus ModelStore::check_ready_marker(std::string_view id) const
{
    if (!is_valid_model_id(id))
        return { ModelStatusKind::NotDownloaded };
    auto folder = model_folder(id);
    auto text = detail::read_utf8_file(folder / kReadyMarkerName);
    if (!text)
        return { ModelStatusKind::NotDownloaded };
    auto files = parse_ready_marker(*text);
    if (!files || files->empty())
        return { ModelStatusKind::Corrupt };
    // The path test comes first in the condition, so a path that would leave the folder is never
    // passed to stat.
    for (const auto& file : *files) {
        struct stat info { };
        if (!is_inside_path(file.path) || ::stat((folder / file.path).c_str(), &info) != 0 || !S_ISREG(info.st_mode)
            || static_cast<std::uint64_t>(info.st_size) != file.size)
            return { ModelStatusKind::Corrupt };
    }
    return { ModelStatusKind::Ready };
}

// Only raises the flag and returns at once. The entry stays in m_downloads until finish_download
// removes it, and until then the status is still Downloading. False means that no download of this
// id was registered.
bool ModelStore::cancel_download(std::string_view id)
{
    std::lock_guard lock(m_downloads_mutex);
    auto found = m_downloads.find(id);
    if (found == m_downloads.end())
        return false;
    found->second->cancelled = true;
    return true;
}

// Registers a download of `id`, or returns null with `refusal` set. It can block while a cancelled
// download or a deletion of the same id is ending.
std::shared_ptr<DownloadProgress> ModelStore::begin_download(const std::string& id, std::uint64_t total,
                                                             std::optional<EngineError>& refusal)
{
    std::unique_lock lock(m_downloads_mutex);
    // A download asked for right after a cancel waits for the cancelled one to end
    // instead of being refused: the user's latest wish wins. A deletion asked for
    // while it waits wins in turn.
    auto deletions = [&] {
        auto found = m_deletions.find(id);
        return found == m_deletions.end() ? 0 : found->second;
    };
    // A deletion can start and finish during the wait and leave no trace in m_deleting, so the
    // count is compared instead: 2 before and 3 after means one was asked for meanwhile. A
    // deletion already running at this point is in the count, so the download goes ahead after it.
    std::uint64_t deletions_before = deletions();
    m_downloads_changed.wait(lock, [&] {
        auto found = m_downloads.find(id);
        bool winding_down = found != m_downloads.end() && found->second->cancelled;
        return !winding_down && !m_deleting.contains(id);
    });
    if (deletions() != deletions_before) {
        refusal = EngineError::cancelled();
        return nullptr;
    }
    // The wait also ends when the entry found is a live, uncancelled download; that one is kept
    // and the new request refused. Check and insertion happen under one lock, so two callers
    // cannot both register.
    if (m_downloads.contains(id)) {
        refusal = EngineError::already_downloading(id);
        return nullptr;
    }
    auto progress = std::make_shared<DownloadProgress>(total);
    m_downloads.emplace(id, progress);
    return progress;
}

void ModelStore::finish_download(const std::string& id)
{
    {
        std::lock_guard lock(m_downloads_mutex);
        m_downloads.erase(id);
    }
    // Wakes all waiters, since both begin_download and delete_model wait on this condition,
    // possibly for different ids.
    m_downloads_changed.notify_all();
}

// An option that is set hides the environment variable even when it normalizes to nothing.
std::optional<std::string> ModelStore::model_base() const
{
    if (m_options.model_base)
        return normalized_model_base(m_options.model_base->c_str());
    return normalized_model_base(std::getenv("TOBRIN_MODEL_BASE"));
}

DownloadOutcome ModelStore::download_model(std::string_view requested_id,
                                           const DownloadProgressCallback& progress_callback)
{
    std::string id(requested_id);
    auto failure = [](const EngineError& error) {
        if (error.kind() == EngineErrorKind::Cancelled)
            return DownloadOutcome { DownloadOutcomeKind::Cancelled, {} };
        return DownloadOutcome { DownloadOutcomeKind::Failure, std::string(error.message()) };
    };
    auto model = find_model(id);
    if (!model)
        return failure(model.error());
    std::uint64_t total = 0;
    for (const auto& file : model->files)
        total += file.size;

    std::optional<EngineError> refusal;
    auto progress = begin_download(id, total, refusal);
    if (!progress)
        return failure(*refusal);
    // The entry is removed before the result is looked at, so a failed or cancelled run also frees
    // the id. Otherwise a later deletion would wait for it without end.
    auto result = run_download(*model, *progress, progress_callback);
    finish_download(id);
    if (!result)
        return failure(result.error());
    return {};
}

// Blocks until a running download of the id has ended, then removes its folder. The engine is
// unloaded first, even for an id that turns out to be invalid.
std::expected<void, EngineError> ModelStore::delete_model(std::string_view requested_id, EngineSlots& slots)
{
    std::string id(requested_id);
    slots.unload_model(id);
    if (!is_valid_model_id(id))
        return std::unexpected(EngineError::unknown_model(id));
    {
        // The running download must be over before the folder goes, or it would
        // write into (or recreate) what we remove. New downloads of the id wait.
        std::unique_lock lock(m_downloads_mutex);
        // These marks do different jobs: m_deleting holds back new downloads until the folder is
        // gone, while the count tells a download that was already waiting to give up.
        m_deleting.insert(id);
        ++m_deletions[id];
        if (auto found = m_downloads.find(id); found != m_downloads.end())
            found->second->cancelled = true;
        m_downloads_changed.wait(lock, [&] { return !m_downloads.contains(id); });
    }
    // The mutex is not held while files are removed, so other models stay usable; the entry in
    // m_deleting protects this id meanwhile.
    std::error_code error;
    std::filesystem::remove_all(model_folder(id), error);
    {
        std::lock_guard lock(m_downloads_mutex);
        m_deleting.erase(id);
    }
    m_downloads_changed.notify_all();
    // A folder that was not there counts as deleted.
    if (error && error != std::errc::no_such_file_or_directory)
        return std::unexpected(EngineError::io(error));
    return {};
}

// Checks the picked file, puts it in place as model.bin, then writes its record and marker. The
// checks come before anything installed is touched, so a rejected file leaves an earlier import of
// the same id as it was.
std::expected<UiModel, EngineError> ModelStore::import_model(const std::filesystem::path& file, EngineSlots& slots)
{
    // The user picks the file, but a FIFO or a device must not hold the import.
    auto opened = base::open_regular_file(file);
    if (!opened)
        return std::unexpected(EngineError::io(opened.error()));
    int fd = opened->release();
    unsigned char magic[4] {};
    std::size_t got = 0;
    // A single read may return fewer than 4 bytes, so it is repeated until the array is full, the
    // file ends or an error comes up. The last two are both reported as a file that is too small.
    while (got < sizeof magic) {
        ssize_t count = ::read(fd, magic + got, sizeof magic - got);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            break;
        got += static_cast<std::size_t>(count);
    }
    ::close(fd);
    if (got < sizeof magic)
        return std::unexpected(EngineError::invalid_model(file, "file too small"));
    // Reads the bytes as little-endian whatever the machine: 01 02 03 04 gives 0x04030201. The top
    // byte is cast first because shifting it as an int could reach the sign bit.
    std::uint32_t value = magic[0] | (magic[1] << 8) | (magic[2] << 16) | (static_cast<std::uint32_t>(magic[3]) << 24);
    if (value != kGgmlMagic)
        return std::unexpected(EngineError::invalid_model(file, "not a whisper.cpp ggml model"));
    // whisper.cpp aborts the process on some damaged files and accepts others cut
    // short: only a file whose whole layout holds up is let in.
    if (auto valid = validate_whisper_file(file); !valid)
        return std::unexpected(valid.error());

    std::string stem = base::utf8_lossy(file.stem().native());
    // "ggml-Base.bin" gives "custom-base", and so does "base.bin": the later import replaces the
    // earlier one. The displayed name keeps the stem as it was.
    std::string id = "custom-" + custom_model_slug(stem);
    bool catalog_id = std::any_of(m_catalog.begin(), m_catalog.end(), [&](const ModelInfo& m) { return m.id == id; });
    if (catalog_id || !is_valid_model_id(id))
        return std::unexpected(EngineError::invalid_model(file, "unusable file name"));

    auto folder = model_folder(id);
    const bool in_place = is_installed_file(file, folder / "model.bin");
    // Picking a finished import again changes nothing and returns its existing entry. If its
    // record cannot be read, the import goes on and writes a new one.
    if (in_place && check_ready_marker(id).kind == ModelStatusKind::Ready)
        if (auto installed = read_custom_model(folder))
            return build_ui_model(*this, *installed, false);

    // An engine of the model being replaced would go on serving the old weights.
    if (!in_place)
        slots.unload_model(id);

    std::error_code error = base::create_private_folders(folder);
    if (error)
        return std::unexpected(EngineError::io(error));
    // Goes before model.bin is touched. With the old marker left behind, an interrupted copy that
    // happened to have the recorded size would look ready.
    std::filesystem::remove(folder / kReadyMarkerName, error);

    // The installed file of an unfinished import is completed where it lies.
    auto size = in_place ? regular_file_size(file) : copy_file_nofollow(file, folder / "model.bin");
    if (!size)
        return std::unexpected(size.error());
    // Hashes the installed file and not the picked one, so the digest describes the bytes that
    // will be loaded. The null means that this pass cannot be cancelled.
    auto digest = sha256_file(folder / "model.bin", nullptr);
    if (!digest)
        return std::unexpected(digest.error());
    std::string source = display_path(file);
    if (in_place)
        if (auto earlier = read_custom_model(folder))
            source = earlier->source; // where the file came from, not where it lies

    // The size is rounded to the nearest million bytes: 1'499'999 gives 1 and 1'500'000 gives 2.
    // It is capped before the cast, so a huge file cannot wrap around to a small number.
    ModelInfo model {
        .id = id,
        .name = stem,
        .family = ModelFamily::Whisper,
        .backend = ModelBackend::Whisper,
        .languages = { "multi" },
        .size_mb = static_cast<std::uint32_t>(std::min<std::uint64_t>((*size + 500'000) / 1'000'000, UINT32_MAX)),
        .files = { ModelFile { "", *digest, *size, "model.bin", false } },
        .accuracy = 3,
        .speed = 3,
        .recommended_for = {},
        .license = "unknown",
        .source = source,
        .streaming = false,
    };
    if (auto written = base::write_file_atomically(folder / "model.json", write_model_info_json(model)); !written)
        return std::unexpected(EngineError::io(written.error()));
    // Written last, when model.bin and model.json are complete: from here on the model counts as
    // Ready.
    if (auto marked = write_ready_marker(folder, { { "model.bin", *size } }); !marked)
        return std::unexpected(marked.error());
    return build_ui_model(*this, model, false);
}

// An environment variable that is set but empty counts as unset. Any other value is used as it
// stands, and a relative one depends on the working directory.
std::filesystem::path resolve_models_folder(const std::filesystem::path& data_folder)
{
    const char* configured = std::getenv("TOBRIN_MODELS_DIR");
    if (configured != nullptr && *configured != '\0')
        return configured;
    return data_folder / "models";
}

// Gives the object shape that parse_ready_marker reads, such as {"files": [["model.bin", 1500]]}.
// Paths are relative to the model folder.
std::string ready_marker_json(const std::vector<InstalledFile>& files)
{
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& file : files)
        list.push_back(nlohmann::ordered_json::array({ file.path, file.size }));
    nlohmann::ordered_json marker;
    marker["files"] = std::move(list);
    return detail::write_pretty_json(marker);
}

std::expected<void, EngineError> write_ready_marker(const std::filesystem::path& model_folder,
                                                    const std::vector<InstalledFile>& files)
{
    if (auto written = base::write_file_atomically(model_folder / kReadyMarkerName, ready_marker_json(files)); !written)
        return std::unexpected(EngineError::io(written.error()));
    return {};
}

// Returns the digest as lowercase hex, 64 characters for the 32 bytes of SHA-256. `cancel` may be
// null; otherwise it is checked before each read of up to 1 MiB, so a cancel takes effect after
// the current block.
std::expected<std::string, EngineError> sha256_file(const std::filesystem::path& path, const std::atomic<bool>* cancel)
{
    auto opened = base::open_regular_file(path);
    if (!opened)
        return std::unexpected(EngineError::io(opened.error()));
    int fd = opened->release();
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
        ::close(fd);
        return std::unexpected(EngineError::io("SHA-256 is not available"));
    }
    std::vector<unsigned char> buffer(1 << 20);
    while (true) {
        if (cancel != nullptr && cancel->load()) {
            ::close(fd);
            return std::unexpected(EngineError::cancelled());
        }
        ssize_t count = ::read(fd, buffer.data(), buffer.size());
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0) {
            // Saved before the close, which could overwrite errno.
            auto error = last_error();
            ::close(fd);
            return std::unexpected(EngineError::io(error));
        }
        if (count == 0)
            break;
        EVP_DigestUpdate(context.get(), buffer.data(), static_cast<std::size_t>(count));
    }
    ::close(fd);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context.get(), digest, &length);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    // The high half of each byte comes first: 0x3F is written as "3f".
    for (unsigned int i = 0; i < length; ++i) {
        text += kHex[digest[i] >> 4];
        text += kHex[digest[i] & 0x0F];
    }
    return text;
}

// Null, invalid UTF-8 and blank text all mean that no base is configured. White space around the
// value and slashes at its end are dropped, so " /srv/models// " becomes "/srv/models".
std::optional<std::string> normalized_model_base(const char* raw)
{
    if (raw == nullptr || !base::is_valid_utf8(raw))
        return std::nullopt;
    std::string_view base = base::trim_unicode_white_space(raw);
    if (base.empty())
        return std::nullopt;
    while (base.ends_with('/'))
        base.remove_suffix(1);
    return std::string(base);
}

} // namespace tobrin::engine
