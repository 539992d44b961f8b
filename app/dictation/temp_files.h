#pragma once

// Temporary WAV files: a dictation whose recording is not kept, a chunk sent to the
// cloud, an audio file being transcribed. They all live in the data folder's "tmp".
//
// Each name is reserved by creating the file exclusively (O_EXCL), and carries a
// process-wide counter besides the time, so two transcriptions started in the same
// millisecond with the same dictation generation never share a file. The guard
// removes the file whichever way its owner leaves.

#include "app/dictation/dictation_error.h"
#include "tobrin-store/history_store.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

namespace tobrin::app {

inline constexpr std::string_view kTempFolderName = "tmp";

enum class TempAudio {
    Dictation, // "dictation-{generation}-{ms}-{n}.wav"
    Chunk,     // "chunk-{generation}-{ms}-{n}.wav"
};

// Owns one temporary file and removes it when it goes, unless released.
class TempRecording {
public:
    TempRecording(TempRecording&& other) noexcept;
    TempRecording& operator=(TempRecording&& other) noexcept;
    TempRecording(const TempRecording&) = delete;
    TempRecording& operator=(const TempRecording&) = delete;
    ~TempRecording();

    const std::filesystem::path& path() const { return m_path; }

    // Gives up ownership: the file stays (it was moved into the recordings folder, or
    // a caller takes over its removal). Returns the path.
    std::filesystem::path release();

private:
    friend std::expected<TempRecording, DictationError>
    temp_recording_path(const std::filesystem::path&, TempAudio, std::uint64_t, const store::MillisecondClock&);
    explicit TempRecording(std::filesystem::path path)
        : m_path(std::move(path))
    {
    }
    void remove_now();

    std::filesystem::path m_path;
};

// Creates "tmp" in the data folder when missing and an empty file there under a new
// name, owned by the returned guard; write the WAV over it. The error text names the
// folder and the system's reason.
std::expected<TempRecording, DictationError>
temp_recording_path(const std::filesystem::path& data_dir, TempAudio use, std::uint64_t generation,
                    const store::MillisecondClock& clock = store::system_now_ms);

// For start-up, before anything records: removes what a run that ended without
// cleaning up (a crash, a kill) left behind, the temporary WAVs in "tmp" and the
// recordings no history entry names. Only names this program gives are touched; when
// the history cannot be read, no recording is. Returns how many files went.
std::size_t remove_leftover_recordings(const std::filesystem::path& data_dir, store::HistoryStore& history);

} // namespace tobrin::app
