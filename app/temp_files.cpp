#include "app/temp_files.h"

#include <fmt/format.h>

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

std::expected<TempRecording, std::string> temp_recording_path(const std::filesystem::path& data_dir, TempAudio use,
                                                              std::uint64_t generation,
                                                              const store::MillisecondClock& clock)
{
    auto folder = data_dir / kTempFolderName;
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored); // a failure shows in the open below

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
    return std::unexpected(fmt::format("cannot create a temporary recording in {}: {}", folder.string(),
                                       std::generic_category().message(error)));
}

} // namespace tobrin::app
