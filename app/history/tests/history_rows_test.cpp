/*
 * Checks how a history entry becomes the row the page receives. The first test sends two
 * contrasting entries through to_ui_history_entry and write_ui_history_entry_json and compares the
 * exact text. The second leaves JSON aside and looks only at has_audio, using real files, folders
 * and symbolic links in a temporary folder.
 */
#include "app/history/history_rows.h"
#include "tobrin-base/testing/temp_folder.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

using namespace tobrin::app;
using tobrin::store::EngineMode;
using tobrin::store::HistoryEntry;
using tobrin::testing::TempFolder;

// The exact string comparison fixes key order and spelling as well as values. The bare entry's
// rawText and language must appear as null, while its model, also left unset, must appear as an
// empty string.
TEST(UiHistoryEntryJson, WritesTheTenKeysInOrderWithNullsNeverLeftOut)
{
    TempFolder folder;
    tobrin::testing::write_text(folder / "kept.wav", "RIFF");

    HistoryEntry bare;
    bare.id = 7;
    bare.created_at = 1700000000123;
    bare.text = "hello";
    bare.engine = EngineMode::Gemini;
    bare.duration_ms = 1234;
    bare.audio_path = folder / "deleted-by-hand.wav";

    HistoryEntry full;
    full.id = -1;
    full.created_at = -2;
    full.text = "say \"hi\"\\\n\u0001 \u00e9\u0645";
    full.raw_text = "uh say hi";
    full.language = "en";
    full.model_id = "whisper-small";
    full.engine = EngineMode::Local;
    // The largest 64-bit unsigned value, 2^64 - 1; it must come out digit for digit, neither
    // turned negative nor rounded through a floating-point number.
    full.duration_ms = 18446744073709551615u;
    full.audio_path = folder / "kept.wav";
    full.starred = true;

    struct Case {
        const HistoryEntry& entry;
        std::string json;
    };
    // Inside the raw literals a backslash is an ordinary character, so they hold the JSON escapes
    // themselves. The two non-ASCII letters sit in a normal literal between them, because the
    // writer is expected to emit them unescaped.
    const Case cases[] = {
        { bare, R"({"id":7,"createdAt":1700000000123,"text":"hello","rawText":null,"durationMs":1234,"language":null,)"
                R"("engine":"gemini","model":"","starred":false,"hasAudio":false})" },
        { full, R"({"id":-1,"createdAt":-2,"text":"say \"hi\"\\\n\u0001 )"
                "\u00e9\u0645"
                R"(","rawText":"uh say hi","durationMs":18446744073709551615,"language":"en",)"
                R"("engine":"local","model":"whisper-small","starred":true,"hasAudio":true})" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        std::string out = "["; // appended to what the caller has written so far
        write_ui_history_entry_json(to_ui_history_entry(c.entry, folder.path()), out);
        EXPECT_EQ(out, "[" + c.json);
    }
}

TEST(ToUiHistoryEntry, HasAudioOnlyForAPlainFileInTheRecordingsFolderThatIsThereNow)
{
    TempFolder folder;
    // This file exists and is readable, so its false result below can only come from its lying
    // outside the recordings folder.
    tobrin::testing::write_text(folder / "elsewhere.wav", "RIFF");
    auto recordings = folder / "recordings";
    std::filesystem::create_directories(recordings);
    tobrin::testing::write_text(recordings / "a.wav", "RIFF");
    std::filesystem::create_directories(recordings / "folder.wav");
    std::filesystem::create_symlink(recordings / "a.wav", recordings / "link.wav");
    std::filesystem::create_symlink(recordings / "gone.wav", recordings / "dangling.wav");

    struct Case {
        std::optional<std::filesystem::path> audio_path;
        bool has_audio;
    };
    // link.wav points at the existing a.wav and still counts as no audio, so the link itself
    // decides and not its target. The last path goes through a regular file, which makes the
    // lookup fail; that has to give false as well.
    const Case cases[] = {
        { std::nullopt, false },
        { std::filesystem::path(), false },
        { recordings / "a.wav", true },
        { recordings / "missing.wav", false },
        { recordings / "folder.wav", false },
        { recordings / "link.wav", false },
        { folder / "elsewhere.wav", false },
        { recordings / "dangling.wav", false },
        { recordings / "a.wav" / "below-a-file.wav", false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.audio_path ? c.audio_path->string() : "none");
        HistoryEntry entry;
        entry.audio_path = c.audio_path;
        EXPECT_EQ(to_ui_history_entry(entry, recordings).has_audio, c.has_audio);
    }

    // Checked at each conversion: a recording pruned since reports false.
    HistoryEntry entry;
    entry.audio_path = recordings / "a.wav";
    std::filesystem::remove(recordings / "a.wav");
    EXPECT_FALSE(to_ui_history_entry(entry, recordings).has_audio);
}
