/*
 * Checks how a recording's path becomes the text stored for it, and how that text becomes a path
 * again, with rows run against one folder. Storing shortens a path inside the folder to a relative
 * text and keeps others whole; resolving joins a relative text back onto the folder. Deletion is
 * stricter: a text that resolves may still be refused.
 */
#include "tobrin-store/recording_path.h"

#include <gtest/gtest.h>

using namespace tobrin::store;
namespace fs = std::filesystem;

namespace {

const fs::path kRecordings = "/data/recordings";

TEST(RecordingPath, DeletesOnlyWhatStaysInsideTheRecordingsFolder)
{
    // The view carries its own length so that the last row keeps all 13 bytes (5 for a.wav, the
    // NUL, 7 after it); cut at the NUL it would read as a deletable a.wav.
    struct Case {
        std::string_view stored;
        std::optional<std::string_view> deletable;
    };
    // Each refused row is a way a stored text (an old row, an imported one) could point a
    // deletion outside the folder, or at the folder itself.
    const Case cases[] = {
        { "1700000000000-0001.wav", "/data/recordings/1700000000000-0001.wav" },
        { "2024/a.wav", "/data/recordings/2024/a.wav" },
        { "2024/../b.wav", "/data/recordings/b.wav" },
        { "./c.wav", "/data/recordings/c.wav" },
        { "../settings.json", std::nullopt },
        { "2024/../../history.db", std::nullopt },
        { "../recordings-other/x.wav", std::nullopt },
        { "/data/recordings/a.wav", std::nullopt }, // absolute: never deleted by the store
        { "/home/user/talk.mp3", std::nullopt },
        { "", std::nullopt },
        { ".", std::nullopt },
        { "2024/..", std::nullopt },
        { "sub/", std::nullopt },
        { std::string_view("a.wav\0../../x", 13), std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(std::string(c.stored)));
        auto deletable = deletable_recording_path(kRecordings, c.stored);
        ASSERT_EQ(deletable.has_value(), c.deletable.has_value());
        if (deletable) {
            EXPECT_EQ(*deletable, fs::path(*c.deletable));
        }
        // The trailing separator of the folder makes no difference.
        EXPECT_EQ(deletable_recording_path("/data/recordings/", c.stored), deletable);
    }
}

TEST(RecordingPath, StoresInsidePathsRelativeAndOthersWhole)
{
    struct Case {
        fs::path audio;
        std::string_view stored;
    };
    // Inside means below the folder by whole path components: recordings-old shares the leading
    // characters but stays absolute, and so does the folder itself. Bytes that are not UTF-8 are
    // replaced, so such a text no longer spells the file's real name.
    const Case cases[] = {
        { "/data/recordings/a.wav", "a.wav" },
        { "/data/recordings/2024/05/a.wav", "2024/05/a.wav" },
        { "/data/recordings/../a.wav", "/data/a.wav" }, // resolved before the comparison
        { "/data/recordings-old/a.wav", "/data/recordings-old/a.wav" },
        { "/data/recordings", "/data/recordings" },
        { "/home/user/talk.mp3", "/home/user/talk.mp3" },
        { "/home/user/b\xFFte.wav", "/home/user/b\xEF\xBF\xBDte.wav" },
        { "/home/user/cut\xE2\x82.wav", "/home/user/cut\xEF\xBF\xBD.wav" }, // one U+FFFD per cut character
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.audio.native());
        EXPECT_EQ(stored_audio_path_text(kRecordings, c.audio), c.stored);
    }
}

TEST(RecordingPath, ResolvesRelativeTextsAgainstTheFolder)
{
    EXPECT_EQ(resolve_recording_path(kRecordings, "2024/a.wav"), fs::path("/data/recordings/2024/a.wav"));
    // The same absolute text is stored whole and resolves unchanged, yet the deletion test above
    // refuses it.
    EXPECT_EQ(resolve_recording_path(kRecordings, "/home/user/talk.mp3"), fs::path("/home/user/talk.mp3"));
}

} // namespace
