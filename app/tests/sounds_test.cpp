/*
 * Exercises storing, replacing and resetting custom sounds with real files in a temporary folder,
 * plus feedback playback and the conversion of file names to text. A fake host supplies settings
 * and records saves and player requests, and a fake decoder derives a sound's length from the
 * file's text. The tests then compare three things that have to agree: the files under "sounds",
 * the settings, and the requests sent.
 */
#include "app/sounds.h"
#include "tobrin-base/testing/temp_folder.h"

#include <gtest/gtest.h>

using namespace tobrin::app;
using tobrin::audio::LoadedSound;
using tobrin::audio::SoundKind;
using tobrin::testing::read_text;
using tobrin::testing::TempFolder;
using tobrin::testing::write_text;
namespace fs = std::filesystem;

namespace {

// The settings member is both what a snapshot returns and what a successful save overwrites, so a
// test can prepare a state and read the result in the same place. Files are real and live in a
// folder of this host's own.
class FakeHost final : public CustomSoundHost {
public:
    TempFolder folder;
    tobrin::store::Settings settings = tobrin::store::default_settings();
    // When set, every save fails with this text and the settings stay as they were.
    std::optional<std::string> save_error;
    std::vector<tobrin::audio::SoundRequest> sent;
    int saves = 0;

    tobrin::store::Settings snapshot_settings() override { return settings; }
    fs::path data_dir() override { return folder.path(); }
    void send_sound_request(tobrin::audio::SoundRequest request) override { sent.push_back(std::move(request)); }
    std::expected<void, std::string> save_and_apply(const tobrin::store::Settings&, const tobrin::store::Settings& next) override
    {
        // Counted before the failure check, so the number covers attempts, including refused ones.
        ++saves;
        if (save_error)
            return std::unexpected(*save_error);
        settings = next;
        return {};
    }
};

// Files hold their length in samples at 16 kHz as text; "junk" does not decode.
tobrin::audio::SoundDecoder text_decoder()
{
    // The kind is Start whatever sound is being set, so the kind in a request cannot come from the
    // decoded sound. The length is what matters here: "16000" decodes to one second of mono audio.
    return [](const fs::path& path) -> std::expected<LoadedSound, tobrin::audio::AudioError> {
        std::string content = read_text(path);
        if (content.starts_with("junk"))
            return std::unexpected(tobrin::audio::AudioError(tobrin::audio::AudioErrorKind::Decode, "not audio"));
        // std::stoul stops at the first character after the digits, so a file may be padded with
        // spaces to any size without changing its length in samples. Content that neither starts
        // with "junk" nor holds a number would throw.
        return LoadedSound { SoundKind::Start, std::vector<float>(std::stoul(content), 0.1f), 16000, 1 };
    };
}

// Sorted because directory iteration has no fixed order. A missing "sounds" folder gives an empty
// list instead of an exception, and leftovers such as staging files would show up in the list.
std::vector<std::string> stored_files(const FakeHost& host)
{
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(host.folder / "sounds", ignored))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

TEST(ApplyCustomSound, ChecksNameSizeAndLengthBeforeTouchingAnything)
{
    struct Case {
        const char* file;
        std::string content;
        std::string outcome;   // empty: accepted
    };
    // The limits are tested on both sides. Three seconds at 16 kHz are 48000 samples, accepted,
    // and 48001 are not. For size, 5 + 2097147 bytes make exactly 2 MiB, accepted, and 4 + 2097149
    // make one byte more. The oversized file also holds "junk", so the answer "too_large" shows
    // that size is checked before decoding. ".wav" is refused because a name that only starts with
    // a dot has no extension.
    const Case cases[] = {
        { "Chime.WAV", "16000", "" },
        { "a.b.ogg", "16000", "" },
        { "clip.m4a", "16000", "unreadable" },
        { "noextension", "16000", "unreadable" },
        { ".wav", "16000", "unreadable" },
        { "broken.mp3", "junk", "unreadable" },
        { "empty.flac", "0", "unreadable" },
        { "three.wav", "48000", "" },
        { "longer.wav", "48001", "too_long" },
        { "huge.wav", "junk" + std::string(2'097'149, 'x'), "too_large" },
        { "exact.wav", "48000" + std::string(2'097'147, ' '), "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        FakeHost host;
        // The source lies outside "sounds", so finding the content there later proves that it was
        // copied.
        fs::path source = host.folder / "chosen" / c.file;
        write_text(source, c.content);
        auto result = apply_custom_sound(host, "start", source, text_decoder());
        if (c.outcome.empty()) {
            ASSERT_TRUE(result.has_value()) << result.error();
            ASSERT_TRUE(host.settings.custom_sounds.start.has_value());
            EXPECT_EQ(host.settings.custom_sounds.start->name, c.file);
            EXPECT_EQ(read_text(host.folder / "sounds" / host.settings.custom_sounds.start->file), c.content);
        } else {
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(result.error(), c.outcome);
            // A refused file must leave no trace: no save was attempted and the player heard
            // nothing.
            EXPECT_EQ(host.saves, 0);
            EXPECT_TRUE(host.sent.empty());
        }
    }
}

TEST(ApplyCustomSound, StoresUnderTheKindsNameAndTellsThePlayerAfterSaving)
{
    FakeHost host;
    // The old sound has another extension than the new one, so storing stop.wav does not overwrite
    // it; it has to be removed separately for the list below to hold one name.
    write_text(host.folder / "sounds" / "stop.mp3", "16000");
    host.settings.custom_sounds.stop = tobrin::store::CustomSound { "stop.mp3", "old.mp3" };
    write_text(host.folder / "Bell.WAV", "8000");
    ASSERT_TRUE(apply_custom_sound(host, "stop", host.folder / "Bell.WAV", text_decoder()).has_value());
    EXPECT_EQ(stored_files(host), std::vector<std::string> { "stop.wav" });
    // The stored name is the kind with the extension in lower case, while the display name keeps
    // the user's own spelling.
    EXPECT_EQ(host.settings.custom_sounds.stop, (tobrin::store::CustomSound { "stop.wav", "Bell.WAV" }));
    ASSERT_EQ(host.sent.size(), 1u);
    const auto& set = std::get<tobrin::audio::SetCustomSounds>(host.sent[0]);
    EXPECT_EQ(set.sources, (std::vector<tobrin::audio::CustomSoundSource> { { SoundKind::Stop, host.folder / "sounds" / "stop.wav" } }));

    // "error" is refused although SoundKind has an Error value, and the match is case-sensitive.
    // The second call shows that a reset checks the kind too.
    EXPECT_EQ(apply_custom_sound(host, "error", host.folder / "Bell.WAV", text_decoder()).error(), "unknown sound `error`");
    EXPECT_EQ(apply_custom_sound(host, "Stop", std::nullopt, text_decoder()).error(), "unknown sound `Stop`");
}

TEST(ApplyCustomSound, NeverLosesTheStoredSound)
{
    FakeHost host;
    write_text(host.folder / "sounds" / "start.mp3", "16000");
    host.settings.custom_sounds.start = tobrin::store::CustomSound { "start.mp3", "mine.mp3" };

    // The copy fails (something squats on the staging name): the old sound stays.
    write_text(host.folder / "sounds" / ".start.wav.new" / "squatter", "");
    // The squatter is a directory with a file in it, which neither a file copy nor a plain remove
    // can clear out of the way.
    write_text(host.folder / "new.wav", "8000");
    EXPECT_EQ(apply_custom_sound(host, "start", host.folder / "new.wav", text_decoder()).error(), "unreadable");
    EXPECT_EQ(read_text(host.folder / "sounds" / "start.mp3"), "16000");
    fs::remove_all(host.folder / "sounds" / ".start.wav.new");

    // Choosing the stored file itself again keeps it.
    ASSERT_TRUE(apply_custom_sound(host, "start", host.folder / "sounds" / "start.mp3", text_decoder()).has_value());
    // Source and destination are the same file here, so clearing out the kind's earlier files must
    // not take the one just chosen.
    EXPECT_EQ(read_text(host.folder / "sounds" / "start.mp3"), "16000");
    EXPECT_EQ(host.settings.custom_sounds.start->file, "start.mp3");
}

TEST(ApplyCustomSound, AFailedSaveLeavesThePlayerAsItWas)
{
    FakeHost host;
    host.save_error = "file error: disk full";
    write_text(host.folder / "c.ogg", "100");
    auto result = apply_custom_sound(host, "cancel", host.folder / "c.ogg", text_decoder());
    EXPECT_EQ(result.error(), "file error: disk full");
    // The player must not be told of a sound that the settings do not record.
    EXPECT_TRUE(host.sent.empty());
}

TEST(ApplyCustomSound, ResettingRemovesEveryStoredFileOfThatKindOnly)
{
    FakeHost host;
    // start.ogg is not named in the settings, yet the reset has to remove it as well: files are
    // found by kind, not by the stored entry.
    for (const char* name : { "start.wav", "start.ogg", "stop.wav" })
        write_text(host.folder / "sounds" / name, "1");
    host.settings.custom_sounds.start = tobrin::store::CustomSound { "start.wav", "x.wav" };
    ASSERT_TRUE(apply_custom_sound(host, "start", std::nullopt, text_decoder()).has_value());
    EXPECT_EQ(stored_files(host), std::vector<std::string> { "stop.wav" });
    EXPECT_FALSE(host.settings.custom_sounds.start.has_value());
    EXPECT_EQ(host.saves, 1);

    FakeHost fresh;   // nothing to reset still saves
    EXPECT_TRUE(apply_custom_sound(fresh, "cancel", std::nullopt, text_decoder()).has_value());
    EXPECT_EQ(fresh.saves, 1);
}

TEST(PlayFeedbackSound, HonoursTheSwitchAndTheVolume)
{
    auto settings = tobrin::store::default_settings();
    tobrin::audio::SoundChannel channel;
    settings.sound_volume = 0.3f;
    play_feedback_sound(settings, channel, SoundKind::Error);
    // Taking this request out leaves the channel empty, so the last check can only see what the
    // second call sent.
    auto request = channel.try_receive();
    ASSERT_TRUE(request.has_value());
    EXPECT_EQ(std::get<tobrin::audio::PlaySound>(*request).volume, 0.3f);
    settings.sounds_enabled = false;
    play_feedback_sound(settings, channel, SoundKind::Start);
    EXPECT_FALSE(channel.try_receive().has_value());
}

TEST(FileNameText, ReplacesBytesThatAreNotText)
{
    EXPECT_EQ(file_name_text("Glocke \xC3\xA4.wav"), "Glocke \xC3\xA4.wav");
    // A byte that is not valid UTF-8 becomes U+FFFD, written EF BF BD; a sequence cut off at the
    // end of the name is treated the same way.
    EXPECT_EQ(file_name_text("bad\xFF.wav"), "bad\xEF\xBF\xBD.wav");
    EXPECT_EQ(file_name_text("cut\xC3"), "cut\xEF\xBF\xBD");
}

