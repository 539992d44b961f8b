/*
 * Checks the commands that play, preview, install and reset the dictation sounds. Play requests
 * and changed sound sources are read from the fixture's queue, so nothing is heard. Installing a
 * sound touches several places together: a copy in the "sounds" folder, the saved settings, the
 * answer to the page and a message to the sound queue. The refusal tests make sure that nothing is
 * queued when a kind or a file is turned down.
 */
#include "command_fixture.h"

#include "tobrin-audio/audio_file.h"
#include "tobrin-store/settings_file.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <numbers>

using namespace tobrin::app;
using tobrin::audio::PlaySound;
using tobrin::audio::SetCustomSounds;
using tobrin::audio::SoundKind;
using tobrin::testing::CommandFixture;
namespace fs = std::filesystem;

namespace {

// A tone of `seconds` at 16 kHz, as a WAV file.
fs::path write_tone(const fs::path& file, float seconds)
{
    // The sample count and duration_secs both come from `seconds`, so they agree: 0.5 gives 8,000
    // samples and 3.5 gives 56,000.
    tobrin::audio::AudioClip clip;
    clip.samples.resize(static_cast<std::size_t>(seconds * 16000));
    for (std::size_t i = 0; i < clip.samples.size(); ++i)
        clip.samples[i] = 0.3f * std::sin(2 * std::numbers::pi_v<float> * 440 * static_cast<float>(i) / 16000);
    clip.duration_secs = seconds;
    EXPECT_TRUE(tobrin::audio::write_wav(file, clip).has_value());
    return file;
}

std::optional<PlaySound> played(CommandFixture& fixture)
{
    // Takes one request off the queue without waiting. A request of another type is used up as
    // well and gives nothing back, so call this once for each sound expected.
    auto request = fixture.test.sounds->try_receive();
    if (!request || !std::holds_alternative<PlaySound>(*request))
        return std::nullopt;
    return std::get<PlaySound>(*request);
}

} // namespace

TEST(SoundCommands, PlayAtTheSettingsVolumeEvenWithSoundsSwitchedOff)
{
    auto settings = tobrin::store::default_settings();
    settings.sounds_enabled = false;
    // A quarter is exact in binary, which lets the volume be compared with plain equality below.
    settings.sound_volume = 0.25f;
    CommandFixture fixture(settings);

    EXPECT_EQ(fixture.call("play_test_sound"), "null");
    auto test_sound = played(fixture);
    ASSERT_TRUE(test_sound.has_value());
    // The test sound is the start sound; there is no kind of its own for it.
    EXPECT_EQ(test_sound->kind, SoundKind::Start);
    EXPECT_EQ(test_sound->volume, 0.25f);

    for (auto [name, kind] : { std::pair { "start", SoundKind::Start }, std::pair { "stop", SoundKind::Stop },
                               std::pair { "cancel", SoundKind::Cancel } }) {
        SCOPED_TRACE(name);
        EXPECT_EQ(fixture.call("preview_sound", { { "kind", name } }), "null");
        auto preview = played(fixture);
        ASSERT_TRUE(preview.has_value());
        EXPECT_EQ(preview->kind, kind);
    }
}

TEST(SoundCommands, AnUnknownKindIsRefusedBeforeAnythingElse)
{
    CommandFixture fixture;
    // A good file, so that the kind alone can be the reason for the refusal.
    auto file = write_tone(fixture.test.folder.path() / "ding.wav", 0.5f);
    for (std::string_view kind : { "error", "Start", "" }) {
        SCOPED_TRACE(kind);
        auto refusal = fmt::format("unknown sound `{}`", kind);
        EXPECT_EQ(refusal_text(fixture.call("preview_sound", { { "kind", kind } })), refusal);
        EXPECT_EQ(refusal_text(fixture.call("set_custom_sound", { { "kind", kind }, { "path", file.string() } })),
                  refusal);
        EXPECT_EQ(refusal_text(fixture.call("reset_custom_sound", { { "kind", kind } })), refusal);
    }
    EXPECT_FALSE(fixture.test.sounds->try_receive().has_value());
    // The folder is still missing, so the refused install copied nothing.
    EXPECT_FALSE(fs::exists(fixture.test.folder.path() / "sounds"));
    EXPECT_TRUE(fixture.hooks->take_calls().empty());
}

TEST(SoundCommands, ASoundOfTheUsersIsInstalledSavedAndAnsweredAndResetAgain)
{
    CommandFixture fixture;
    // The capitals matter: the extension is accepted in upper case, and the name must come back as
    // the user wrote it.
    auto file = write_tone(fixture.test.folder.path() / "Ding.WAV", 0.5f);
    auto answer = fixture.call("set_custom_sound", { { "kind", "start" }, { "path", file.string() } });
    ASSERT_TRUE(answer.has_value()) << answer.error().message();
    EXPECT_EQ(*answer, fixture.settings_json());
    EXPECT_EQ(nlohmann::json::parse(*answer)["customSounds"]["start"], "Ding.WAV");
    auto sounds = fixture.test.folder.path() / "sounds";
    EXPECT_TRUE(fs::exists(sounds / "start.wav"));
    // Two names are saved: the copy's, made from the kind, and the user's own. For "Ding.WAV" as
    // the start sound they are "start.wav" and "Ding.WAV", and the page is shown the second.
    EXPECT_EQ(tobrin::store::load_settings(fixture.test.folder.path()).custom_sounds.start,
              (tobrin::store::CustomSound { "start.wav", "Ding.WAV" }));
    auto told = fixture.test.sounds->try_receive();
    ASSERT_TRUE(told && std::holds_alternative<SetCustomSounds>(*told));
    // One source, because only the start sound was replaced.
    EXPECT_EQ(std::get<SetCustomSounds>(*told).sources.size(), 1u);
    auto calls = fixture.hooks->take_calls();
    // The page is told last, after the other hooks have run.
    EXPECT_EQ(calls.back(), "settings_changed");

    answer = fixture.call("reset_custom_sound", { { "kind", "start" } });
    ASSERT_TRUE(answer.has_value()) << answer.error().message();
    EXPECT_TRUE(nlohmann::json::parse(*answer)["customSounds"]["start"].is_null());
    // The reset removes the installed copy as well as the setting.
    EXPECT_FALSE(fs::exists(sounds / "start.wav"));
    // A kind without a sound of the user's resets all the same.
    EXPECT_TRUE(fixture.call("reset_custom_sound", { { "kind", "cancel" } }).has_value());
}

TEST(SoundCommands, ARejectedFileIsAnsweredWithItsCodeAndChangesNothing)
{
    CommandFixture fixture;
    auto folder = fixture.test.folder.path();
    auto too_large = folder / "huge.wav";
    // One byte more than 2 MiB (2 × 1024 × 1024 = 2,097,152). The content is not a WAV file
    // either, yet the code is "too_large" and not "unreadable", so the size decides first.
    std::ofstream(too_large, std::ios::binary) << std::string(2'097'153, '\0');
    std::ofstream(folder / "song.aac", std::ios::binary) << "not audio";
    struct Case {
        fs::path path;
        std::string_view code;
    };
    // The 3.5 second tone is far below 2 MiB and is refused for its length alone. A file that
    // cannot be decoded and one that does not exist share a code.
    const Case cases[] = {
        { write_tone(folder / "long.wav", 3.5f), "too_long" },
        { too_large, "too_large" },
        { folder / "song.aac", "unreadable" },
        { folder / "missing.wav", "unreadable" },
    };
    auto before = fixture.settings_json();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.filename().string());
        EXPECT_EQ(refusal_text(fixture.call("set_custom_sound", { { "kind", "stop" }, { "path", c.path.string() } })),
                  c.code);
    }
    EXPECT_EQ(fixture.settings_json(), before);
    // The sound queue is empty too, so the sounds in use were not replaced.
    EXPECT_FALSE(fixture.test.sounds->try_receive().has_value());
}
