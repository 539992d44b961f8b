/*
 * Tests the temporary recordings that a dictation writes and the sweep that clears what an ended
 * run left behind. temp_recording_path creates a file under the data folder's tmp and returns a
 * guard that owns it; the guard deletes the file when it goes, unless release hands the path over.
 * The tests freeze the clock to force name clashes, put foreign files in the way, end guards by
 * scope, exception and assignment, and read the modes on disk. The last test sets released and
 * orphaned files beside recordings that history entries name, and checks which of them the sweep
 * removes.
 */
#include "app/dictation/temp_files.h"
#include "tobrin-audio/audio_file.h"
#include "tobrin-base/testing/temp_folder.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <set>
#include <stdexcept>
#include <thread>

#include <sys/stat.h>

using namespace tobrin::app;
using tobrin::testing::TempFolder;

namespace {

constexpr std::int64_t kSameMillisecond = 1700000000123;
// With the time fixed, kind and generation equal, two names can differ only in their last part,
// the counter.
std::int64_t frozen_clock()
{
    return kSameMillisecond;
}

// Throws when the folder does not exist, so it is used only after a recording has created it.
std::size_t files_in(const std::filesystem::path& folder)
{
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder))
        ++count;
    return count;
}

} // namespace

TEST(TempRecordingPath, TwoRecordingsOfOneGenerationInOneMillisecondGetTwoFiles)
{
    TempFolder data;
    auto first = temp_recording_path(data.path(), TempAudio::Dictation, 7, frozen_clock);
    auto second = temp_recording_path(data.path(), TempAudio::Dictation, 7, frozen_clock);
    ASSERT_TRUE(first.has_value()) << first.error().message();
    ASSERT_TRUE(second.has_value()) << second.error().message();
    EXPECT_NE(first->path(), second->path());
    for (const auto* guard : { &*first, &*second }) {
        EXPECT_EQ(guard->path().parent_path(), data / "tmp");
        EXPECT_TRUE(guard->path().filename().string().starts_with("dictation-7-1700000000123-")) << guard->path();
        EXPECT_EQ(guard->path().extension(), ".wav");
        // The file exists as soon as the path is handed out, before any audio is written, and that
        // is what reserves the name.
        EXPECT_TRUE(std::filesystem::is_regular_file(guard->path()));
    }
    auto chunk = temp_recording_path(data.path(), TempAudio::Chunk, 7, frozen_clock);
    ASSERT_TRUE(chunk.has_value());
    EXPECT_TRUE(chunk->path().filename().string().starts_with("chunk-7-1700000000123-")) << chunk->path();
}

TEST(TempRecordingPath, ThreadsNamingAtOnceNeverShareAFileAndLeaveNoneBehind)
{
    TempFolder data;
    constexpr int kThreads = 4;
    constexpr int kEach = 50;
    // Sized before the threads start: each thread appends to its own inner vector, so neither a
    // lock nor a reallocation of the outer one comes into play.
    std::vector<std::vector<TempRecording>> held(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            // A failed call is skipped without a word here, but it shows below as fewer than 4 *
            // 50 = 200 names.
            for (int i = 0; i < kEach; ++i)
                if (auto guard = temp_recording_path(data.path(), TempAudio::Chunk, 3, frozen_clock))
                    held[t].push_back(std::move(*guard));
        });
    for (auto& thread : threads)
        thread.join();
    std::set<std::filesystem::path> names;
    for (const auto& guards : held)
        for (const auto& guard : guards)
            names.insert(guard.path());
    EXPECT_EQ(names.size(), std::size_t(kThreads * kEach));
    // Counting the files as well as the names catches a path that was handed out without its file.
    EXPECT_EQ(files_in(data / "tmp"), std::size_t(kThreads * kEach));
    // Destroys all the guards while the folder is still there to be counted.
    held.clear();
    EXPECT_EQ(files_in(data / "tmp"), 0u);
}

TEST(TempRecordingPath, NeverTakesOverAFileThatIsAlreadyThere)
{
    TempFolder data;
    auto probe = temp_recording_path(data.path(), TempAudio::Dictation, 1, frozen_clock);
    ASSERT_TRUE(probe.has_value());
    // The counter is the last part of the name; the next names are taken on disk
    // already, as another process or an earlier run would have left them.
    auto stem = probe->path().stem().string();
    // A stem of dictation-1-1700000000123-5 gives 5, since rfind finds the last dash. The loop
    // then occupies 6, 7 and 8, so the next call has to get past three taken names.
    auto counter = std::stoull(stem.substr(stem.rfind('-') + 1));
    std::vector<std::filesystem::path> foreign;
    for (unsigned n = 1; n <= 3; ++n) {
        foreign.push_back(data / "tmp" / fmt::format("dictation-1-{}-{}.wav", kSameMillisecond, counter + n));
        tobrin::testing::write_text(foreign.back(), "someone else's");
    }

    auto next = temp_recording_path(data.path(), TempAudio::Dictation, 1, frozen_clock);
    ASSERT_TRUE(next.has_value()) << next.error().message();
    for (const auto& file : foreign) {
        EXPECT_NE(next->path(), file);
        // The content is compared too, because opening an existing file and truncating it would
        // leave the name in place and lose the data.
        EXPECT_EQ(tobrin::testing::read_text(file), "someone else's");
    }
}

TEST(TempRecording, TheFileGoesOnEveryPathUnlessReleased)
{
    TempFolder data;
    // Throws on failure because the ASSERT macros return without a value and so cannot be used in
    // a lambda that returns the guard.
    auto make = [&] {
        auto guard = temp_recording_path(data.path(), TempAudio::Dictation, 0);
        if (!guard)
            throw std::runtime_error(std::string(guard.error().message()));
        return std::move(*guard);
    };

    std::filesystem::path written;
    {
        auto guard = make();
        written = guard.path();
        // Writes real audio over the reserved file, so the guard has to remove a file that
        // something else has since rewritten.
        auto clip = tobrin::audio::make_audio_clip(std::vector<float>(1600, 0.25f));
        ASSERT_TRUE(tobrin::audio::write_wav(guard.path(), clip).has_value());
    }
    EXPECT_FALSE(std::filesystem::exists(written)) << "left behind at the end of its scope";

    try {
        auto guard = make();
        written = guard.path();
        throw std::runtime_error("transcription failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_FALSE(std::filesystem::exists(written)) << "left behind by an exception";

    auto replaced = make();
    written = replaced.path();
    // Assigning over a live guard must delete the file it held; otherwise that path would be lost
    // with nobody left to remove it.
    replaced = make();
    EXPECT_FALSE(std::filesystem::exists(written)) << "left behind when the guard took another file";

    // Already gone (a failed write removes its half file): the guard does not mind.
    std::filesystem::remove(replaced.path());
    {
        auto moved = std::move(replaced);
    }

    std::filesystem::path kept;
    {
        auto guard = make();
        kept = guard.release();
    }
    EXPECT_TRUE(std::filesystem::exists(kept)) << "a released file was removed";
    // The released file is the only one left, so neither the guards that were moved from nor the
    // one whose file was already gone left anything.
    EXPECT_EQ(files_in(data / "tmp"), 1u);
}

TEST(TempRecordingPath, AFolderThatCannotBeMadeIsAnErrorNotACrash)
{
    TempFolder data;
    // A regular file stands where the data folder should be, so no tmp folder can be created
    // beneath it.
    tobrin::testing::write_text(data / "not-a-folder", "x");
    auto guard = temp_recording_path(data / "not-a-folder", TempAudio::Dictation, 0);
    ASSERT_FALSE(guard.has_value());
    EXPECT_TRUE(guard.error().message().starts_with("cannot create a temporary recording in "))
        << guard.error().message();
}

mode_t mode_of(const std::filesystem::path& path)
{
    struct stat info { };
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    // The mask drops the file type and keeps the permission and special bits. If lstat fails, info
    // is still zeroed and the result is 0, which matches none of the expected modes.
    return info.st_mode & 07777;
}

// Whatever the umask, and over a folder an earlier build made with the usual modes.
TEST(TempRecordingPath, TheFolderAndItsFilesAreTheUsersAlone)
{
    // The umask belongs to the whole process, so the destructor puts the old one back even when an
    // ASSERT leaves the test early. Under 022 the usual modes come out as 0755 for folders and
    // 0644 for files, so the stricter ones below cannot be there by accident.
    struct Umask {
        mode_t old = ::umask(022);
        ~Umask() { ::umask(old); }
    } umask_022;
    for (bool folder_there : { false, true }) {
        SCOPED_TRACE(folder_there ? "folder there, 0755" : "no folder yet");
        TempFolder data;
        if (folder_there) {
            std::filesystem::create_directory(data / "tmp");
            ::chmod((data / "tmp").c_str(), 0755);
        }
        auto guard = temp_recording_path(data.path(), TempAudio::Dictation, 1);
        ASSERT_TRUE(guard.has_value()) << guard.error().message();
        EXPECT_EQ(mode_of(data / "tmp"), 0700u);
        EXPECT_EQ(mode_of(guard->path()), 0600u);
    }
}

// What a killed run leaves goes at the next start; the recordings entries name, and
// files the program did not name, stay.
TEST(LeftoverRecordings, OnlyFilesNoEntryNamesAreRemoved)
{
    TempFolder data;
    auto history = tobrin::store::open_history_store(data.path());
    ASSERT_TRUE(history.has_value()) << history.error().message();
    auto recordings = history->recordings_folder();
    auto kept = history->new_recording_path();
    tobrin::testing::write_text(kept, "RIFF");
    ASSERT_TRUE(history->insert_entry({ .text = "kept", .audio_path = kept }).has_value());
    auto orphan = recordings / "1700000000999-0042.wav";
    auto temp = temp_recording_path(data.path(), TempAudio::Chunk, 3);
    ASSERT_TRUE(temp.has_value()) << temp.error().message();
    // Released, so that the guard does not delete the file itself and the sweep has something to
    // find.
    auto left_temp = temp->release();
    // Each name misses the program's pattern in its own way: no number at all, no part after a
    // dash, letters where the time belongs, and another extension in the temporary folder.
    const std::vector<std::filesystem::path> foreign { recordings / "my voice.wav", recordings / "1700000000999.wav",
                                                       recordings / "notes-0001.wav",
                                                       data.path() / "tmp" / "notes.txt" };
    for (const auto& file : foreign)
        tobrin::testing::write_text(file, "mine");
    tobrin::testing::write_text(orphan, "RIFF");

    // The two are the orphan, named like a recording but in no entry, and the released temporary
    // file.
    EXPECT_EQ(remove_leftover_recordings(data.path(), *history), 2u);
    EXPECT_FALSE(std::filesystem::exists(orphan));
    EXPECT_FALSE(std::filesystem::exists(left_temp));
    EXPECT_TRUE(std::filesystem::exists(kept));
    for (const auto& file : foreign)
        EXPECT_TRUE(std::filesystem::exists(file)) << file;
    // Nothing more the second time.
    EXPECT_EQ(remove_leftover_recordings(data.path(), *history), 0u);
}
