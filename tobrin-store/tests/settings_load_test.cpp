#include "settings_test_support.h"
#include "tobrin-base/testing/temp_folder.h"
#include "tobrin-store/settings_file.h"
#include "tobrin-store/settings_json.h"

#include <gtest/gtest.h>

#include <functional>

using namespace tobrin::store;
using tobrin::testing::read_text;
using tobrin::testing::TempFolder;
using tobrin::testing::write_text;
namespace fs = std::filesystem;

namespace {

std::string nested_arrays(int depth)
{
    return std::string(static_cast<std::size_t>(depth), '[') + std::string(static_cast<std::size_t>(depth), ']');
}

TEST(LoadSettings, MissingFileOrFolderGivesTheDefaultsAndTouchesNothing)
{
    TempFolder folder;
    EXPECT_EQ(load_settings(folder.path()), default_settings());
    EXPECT_EQ(load_settings(folder / "not" / "there"), default_settings());
    EXPECT_TRUE(fs::is_empty(folder.path()));

    // Unreadable (a folder in its place): defaults, nothing moved.
    fs::create_directory(folder / "settings.json");
    EXPECT_EQ(load_settings(folder.path()), default_settings());
    EXPECT_TRUE(fs::is_directory(folder / "settings.json"));
    EXPECT_FALSE(fs::exists(folder / "settings.corrupt.json"));
}

// A save killed between writing settings.json.tmp and its rename leaves that file. The
// start removes it and keeps the last finished save; a folder of that name is no save's.
TEST(LoadSettings, RemovesTheTemporaryFileOfAKilledSave)
{
    auto saved = default_settings();
    saved.theme = Theme::Dark;
    const struct {
        const char* name;
        bool finished_save;
    } cases[] = { { "after a finished save", true }, { "before any save finished", false } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        if (c.finished_save)
            write_text(folder / "settings.json", write_settings_json(saved));
        write_text(folder / "settings.json.tmp", "{\"theme\": \"li");
        EXPECT_EQ(load_settings(folder.path()), c.finished_save ? saved : default_settings());
        EXPECT_FALSE(fs::exists(fs::symlink_status(folder / "settings.json.tmp")));
        EXPECT_EQ(fs::exists(folder / "settings.json"), c.finished_save);
    }

    TempFolder folder;
    fs::create_directory(folder / "settings.json.tmp");
    write_text(folder / "settings.json.tmp" / "kept", "x");
    EXPECT_EQ(load_settings(folder.path()), default_settings());
    EXPECT_EQ(read_text(folder / "settings.json.tmp" / "kept"), "x");
}

TEST(LoadSettings, SetsADamagedFileAsideWholeAndStartsFromTheDefaults)
{
    const std::string damaged[] = {
        "",
        "\xEF\xBB\xBF",
        "\xEF\xBB\xBF\xEF\xBB\xBF{}", // only one mark is skipped
        " \xEF\xBB\xBF{}",            // the mark must come first
        "[]",
        "null",
        "\"settings\"",
        "42",
        "{} x",
        "{}{}",
        "{\"theme\": \"dark\",}",
        "{'theme': 'dark'}",
        "{/* comment */}",
        "{\"a\": 1e999}",
        "{\"a\": \"\\ud800\"}",
        "{\"a\": \"tab\there\"}",
        std::string("{\0\"\0}\0", 6),             // ASCII-only UTF-16 without a mark: UTF-8, but not JSON
        "{\"deep\": " + nested_arrays(127) + "}", // 128 levels with the object
        // Not UTF-8 at all: set aside too, or the next save would silently replace it.
        "\xFF\xFE{\0}\0",
        "{\"theme\": \"\xC0\xAF\"}",
        "{\"theme\": \"\xED\xA0\x80\"}",
        "{\"unknown\": \"\xC3\"}",
        "{\"\xE2\x82\": 1}",
        "{\"theme\": \"\xF4\x90\x80\x80\"}",
        "{\"theme\": \"\xF8\x88\x80\x80\x80\"}",
        "{\"theme\": \"dark\"}\xC3",
    };
    for (const auto& content : damaged) {
        SCOPED_TRACE(::testing::PrintToString(content));
        TempFolder folder;
        write_text(folder / "settings.json", content);
        EXPECT_EQ(load_settings(folder.path()), default_settings());
        EXPECT_FALSE(fs::exists(folder / "settings.json"));
        EXPECT_EQ(read_text(folder / "settings.corrupt.json"), content);
    }
}

// The take-over of an earlier identifier asks the settings before the start loads them:
// the same settings, and a damaged file, a killed save's file and a wide mode left for
// the load to deal with (and to tell the user of).
TEST(PeekSettings, GivesWhatALoadWouldAndChangesNothing)
{
    const std::string files[] = {
        R"({"start_at_login": true, "theme": "dark"})",
        R"({"start_at_login": true, "theme": 42})",
        "{\"start_at_login\": true,}",
        "",
    };
    for (const auto& content : files) {
        SCOPED_TRACE(content);
        TempFolder folder;
        write_text(folder / "settings.json", content);
        write_text(folder / "settings.json.tmp", "{}");
        fs::permissions(folder / "settings.json", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read
                                                      | fs::perms::others_read);

        Settings peeked = peek_settings(folder.path());

        EXPECT_EQ(read_text(folder / "settings.json"), content);
        EXPECT_EQ((fs::status(folder / "settings.json").permissions() & fs::perms::others_read),
                  fs::perms::others_read);
        EXPECT_TRUE(fs::exists(folder / "settings.json.tmp"));
        EXPECT_FALSE(fs::exists(folder / "settings.corrupt.json"));
        EXPECT_EQ(peeked, load_settings(folder.path()));
    }
    EXPECT_EQ(peek_settings(fs::path("/nonexistent-folder")), default_settings());
}

// A file too large for settings is damaged as well, and is never read into memory: a
// sparse terabyte under the name must not stop the program from starting.
TEST(LoadSettings, SetsAnOversizedFileAsideUnread)
{
    for (std::uintmax_t size : { std::uintmax_t(kMaxSettingsFileBytes) + 1, std::uintmax_t(1) << 40 }) {
        SCOPED_TRACE(size);
        TempFolder folder;
        write_text(folder / "settings.json", "{\"theme\": \"dark\"}");
        fs::resize_file(folder / "settings.json", size);
        EXPECT_EQ(load_settings(folder.path()), default_settings());
        EXPECT_FALSE(fs::exists(folder / "settings.json"));
        EXPECT_EQ(fs::file_size(folder / "settings.corrupt.json"), size);
    }
}

TEST(LoadSettings, ANewerDamagedFileReplacesTheOldCopyAndAFailedMoveIsHarmless)
{
    TempFolder folder;
    write_text(folder / "settings.corrupt.json", "older");
    write_text(folder / "settings.json", "newer");
    EXPECT_EQ(load_settings(folder.path()), default_settings());
    EXPECT_EQ(read_text(folder / "settings.corrupt.json"), "newer");

    // A folder with content in the way: the move fails, the file stays, still defaults.
    TempFolder blocked;
    write_text(blocked / "settings.corrupt.json" / "keep", "x");
    write_text(blocked / "settings.json", "[1]");
    EXPECT_EQ(load_settings(blocked.path()), default_settings());
    EXPECT_EQ(read_text(blocked / "settings.json"), "[1]");
}

TEST(LoadSettings, AcceptsTheFormsThatAreAllowed)
{
    struct Case {
        std::string content;
        bool debug_mode;
    };
    const Case cases[] = {
        { "\xEF\xBB\xBF{\"debug_mode\": true}", true },
        { "\r\n\t {\"debug_mode\": true}\n\n\r\n  ", true },
        { "{\"debug_mode\": true, \"debug_mode\": false}", false }, // the last occurrence counts
        { "{\"debug_mode\": false, \"debug_mode\": true}", true },
        { "{\"deep\": " + nested_arrays(126) + ", \"debug_mode\": true}", true }, // 127 levels
        { "{\"debug_mode\": true, \"no_such_key\": {\"x\": [1, 2.5, -3]}}", true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.content));
        TempFolder folder;
        write_text(folder / "settings.json", c.content);
        EXPECT_EQ(load_settings(folder.path()).debug_mode, c.debug_mode);
        EXPECT_EQ(read_text(folder / "settings.json"), c.content);
        EXPECT_FALSE(fs::exists(folder / "settings.corrupt.json"));
    }
}

TEST(LoadSettings, MigratesTheOldMuteKey)
{
    struct Case {
        std::string_view content;
        OtherAudio expected;
    };
    const Case cases[] = {
        { R"({"mute_while_recording": true})", OtherAudio::PauseMedia },
        { R"({"mute_while_recording": false})", OtherAudio::KeepPlaying },
        { R"({"mute_while_recording": null})", OtherAudio::KeepPlaying },
        { R"({"mute_while_recording": 1})", OtherAudio::KeepPlaying },
        { R"({"mute_while_recording": "true"})", OtherAudio::KeepPlaying },
        { R"({"mute_while_recording": true, "other_audio": "mute"})", OtherAudio::Mute },
        { R"({"mute_while_recording": true, "other_audio": "bogus"})", OtherAudio::KeepPlaying },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        TempFolder folder;
        write_text(folder / "settings.json", c.content);
        EXPECT_EQ(load_settings(folder.path()).other_audio, c.expected);
    }
}

struct Salvage {
    std::string_view content;
    std::function<void(Settings&)> expected_change; // applied to the defaults
};

TEST(LoadSettings, SalvagesValidValuesKeyByKey)
{
    const Salvage cases[] = {
        { R"({"theme": "purple", "debug_mode": true})", [](Settings& s) { s.debug_mode = true; } },
        { R"({"shortcut": {"activation": "sometimes", "hold_delay_ms": 300}})",
          [](Settings& s) { s.shortcut.hold_delay_ms = 300; } },
        // Lists are kept or dropped whole.
        { R"({"custom_words": ["Tobrin", 7], "trailing_space": false})",
          [](Settings& s) { s.trailing_space = false; } },
        { R"({"profiles": [{"name": "ok"}, {"name": 1}], "theme": "dark"})",
          [](Settings& s) { s.theme = Theme::Dark; } },
        // The unknown second key makes the days form fail; the merge removes it again.
        { R"({"audio_retention": {"days": 30, "zzz": 1}})",
          [](Settings& s) { s.audio_retention = AudioRetention::days(30); } },
        { R"({"audio_retention": {"aaa": 1, "days": 30}})",
          [](Settings& s) { s.audio_retention = AudioRetention::days(30); } },
        { R"({"schema_version": 2, "theme": 5})", [](Settings& s) { s.schema_version = 2; } },
        { R"({"schema_version": -2, "theme": "light"})", [](Settings& s) { s.theme = Theme::Light; } },
        // Two levels down: the trigger's valid key survives inside the shortcut.
        { R"({"shortcut": {"trigger": {"type": "modifier", "key": "Alt", "mods": 5}, "lock_key": null, "cancel_key": "F1"}})",
          [](Settings& s) {
              s.shortcut.trigger = Trigger::modifier("Alt");
              s.shortcut.cancel_key = "F1";
          } },
        // A variant change that the defaults' fields cannot complete falls back whole.
        { R"({"shortcut": {"trigger": {"type": "combo", "key": 5}}})", [](Settings&) {} },
        { R"({"cleanup": {"enabled": true, "provider": null, "custom_prompts": [{"id": "x"}], "model": "m"}})",
          [](Settings& s) {
              s.cleanup.enabled = true;
              s.cleanup.model = "m";
          } },
        { R"({"custom_sounds": {"start": {"file": "start.wav"}, "stop": {"file": "stop.wav", "name": "Bell"}}})",
          [](Settings& s) {
              s.custom_sounds.stop = CustomSound { "stop.wav", "Bell" };
          } },
        // null for a value that is an object by default gives way to the default.
        { R"({"cleanup": null, "shortcut": null, "sound_volume": null, "history_limit": 5})",
          [](Settings& s) { s.history_limit = 5u; } },
        // An invalid object where the default is not an object is dropped whole.
        { R"({"gemini_model": {"x": 1}, "paste_last_shortcut": {"type": "modifier"}, "use_gpu": false})",
          [](Settings& s) { s.use_gpu = false; } },
        { R"({"mute_while_recording": true, "other_audio": 3, "insert_mode": "type"})",
          [](Settings& s) { s.insert_mode = InsertMode::Type; } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        TempFolder folder;
        write_text(folder / "settings.json", c.content);
        Settings expected = default_settings();
        c.expected_change(expected);
        EXPECT_EQ(load_settings(folder.path()), expected);
        // Loading never writes: what was salvaged reaches the file with the next save.
        EXPECT_EQ(read_text(folder / "settings.json"), c.content);
        EXPECT_FALSE(fs::exists(folder / "settings.corrupt.json"));
    }
}

TEST(LoadSettings, ReadsBackWhatWasWritten)
{
    TempFolder folder;
    Settings s = tobrin::store::testing::populated_settings();
    write_text(folder / "settings.json", write_settings_json(s));
    EXPECT_EQ(load_settings(folder.path()), s);
}

} // namespace
