#include "app/dictation/temp_files.h"

#include "tobrin-base/log.h"
#include "tobrin-store/private_files.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <vector>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

namespace tobrin::app {

namespace {

std::atomic<std::uint64_t> g_next_temp_number { 0 };

// A name already taken on disk (a file another process or an earlier run left) is
// skipped; this many in a row means something else is wrong.
constexpr int kMaxNameAttempts = 64;

std::string_view prefix(TempAudio use)
{
    return use == TempAudio::Chunk ? "chunk" : "dictation";
}

bool all_digits(std::string_view text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

// "{ms}-{:04}.wav", as the history store names a new recording.
bool is_recording_name(std::string_view name)
{
    if (!name.ends_with(".wav"))
        return false;
    name.remove_suffix(4);
    auto dash = name.find('-');
    return dash != std::string_view::npos && all_digits(name.substr(0, dash)) && name.size() - dash - 1 == 4
           && all_digits(name.substr(dash + 1));
}

bool is_temp_name(std::string_view name)
{
    return name.ends_with(".wav")
           && (name.starts_with(prefix(TempAudio::Dictation)) || name.starts_with(prefix(TempAudio::Chunk)));
}

// Removes the regular files of `folder` that `leftover` picks; returns how many went.
template<class Pick>
std::size_t remove_files(const std::filesystem::path& folder, Pick leftover)
{
    std::size_t removed = 0;
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        std::error_code ignored;
        if (!it->is_regular_file(ignored) || !leftover(it->path()))
            continue;
        if (std::filesystem::remove(it->path(), ignored))
            ++removed;
    }
    return removed;
}

} // namespace

TempRecording::TempRecording(TempRecording&& other) noexcept
    : m_path(std::exchange(other.m_path, {}))
{
}

TempRecording& TempRecording::operator=(TempRecording&& other) noexcept
{
    if (this != &other) {
        remove_now();
        m_path = std::exchange(other.m_path, {});
    }
    return *this;
}

TempRecording::~TempRecording()
{
    remove_now();
}

std::filesystem::path TempRecording::release()
{
    return std::exchange(m_path, {});
}

void TempRecording::remove_now()
{
    if (m_path.empty())
        return;
    // Gone already (a failed WAV write removes its half file) is fine.
    std::error_code ignored;
    std::filesystem::remove(m_path, ignored);
    m_path.clear();
}

std::expected<TempRecording, DictationError> temp_recording_path(const std::filesystem::path& data_dir, TempAudio use,
                                                                 std::uint64_t generation,
                                                                 const store::MillisecondClock& clock)
{
    auto folder = data_dir / kTempFolderName;
    // A recording waiting for its transcription is as private as a stored one; a failure
    // shows in the open below.
    (void)store::make_private_folder(folder, store::NarrowExisting::Yes);

    std::int64_t now = clock ? clock() : store::system_now_ms();
    int error = 0;
    for (int attempt = 0; attempt < kMaxNameAttempts; ++attempt) {
        auto path = folder
                    / fmt::format("{}-{}-{}-{}.wav", prefix(use), generation, now < 0 ? 0 : now,
                                  g_next_temp_number.fetch_add(1));
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0) {
            ::close(fd);
            return TempRecording(std::move(path));
        }
        error = errno;
        if (error != EEXIST)
            break;
    }
    return std::unexpected(DictationError(DictationErrorKind::TempFile,
                                          fmt::format("cannot create a temporary recording in {}: {}", folder.string(),
                                                      std::generic_category().message(error))));
}

std::size_t remove_leftover_recordings(const std::filesystem::path& data_dir, store::HistoryStore& history)
{
    std::size_t removed = remove_files(data_dir / kTempFolderName, [](const std::filesystem::path& file) {
        return is_temp_name(file.filename().native());
    });
    auto stored = history.stored_audio_paths();
    if (!stored) {
        TOBRIN_LOG_WARN("tobrin_lib", "leftover recordings kept: the history could not be read: {}",
                        stored.error().message());
        return removed;
    }
    // By name alone: a file an entry may name under another spelling of the folder
    // is kept rather than risked.
    std::set<std::filesystem::path> named;
    for (const auto& text : *stored)
        named.insert(history.resolve_recording_path(text).filename());
    removed += remove_files(history.recordings_folder(), [&](const std::filesystem::path& file) {
        return is_recording_name(file.filename().native()) && !named.contains(file.filename());
    });
    if (removed > 0)
        TOBRIN_LOG_INFO("tobrin_lib", "removed {} recording files an earlier run left behind", removed);
    return removed;
}

} // namespace tobrin::app
