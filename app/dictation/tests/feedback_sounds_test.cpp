#include "app/dictation/feedback_sounds.h"
#include "tobrin-base/testing/temp_folder.h"
#include "tobrin-store/tests/no_settings_hooks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <mutex>
#include <thread>

#include <sys/stat.h>

using namespace tobrin::app;
using tobrin::audio::LoadedSound;
using tobrin::audio::SoundKind;
using tobrin::testing::read_text;
using tobrin::testing::TempFolder;
using tobrin::testing::write_text;
namespace fs = std::filesystem;

namespace {

using tobrin::audio::AudioError;
using tobrin::audio::AudioErrorKind;
using tobrin::store::CustomSound;
using tobrin::store::Settings;

// The real settings state and save path in a temporary data folder.
class FakeHost final : public CustomSoundHost {
public:
    explicit FakeHost(Settings initial = tobrin::store::default_settings())
        : state(folder.path(), std::move(initial))
    {
    }

    fs::path data_dir() override { return folder.path(); }
    tobrin::store::SettingsChange begin_settings_change() override { return state.begin_change(); }
    // Takes over the change by move, so the caller cannot use it again. A store error is turned
    // into a DictationError of kind Save that keeps the store's message, which is how the text
    // "file error: Is a directory" reaches the failed-save test.
    std::expected<void, DictationError> save_and_apply(tobrin::store::SettingsChange change,
                                                       const Settings& next) override
    {
        // Counted before the attempt, so a failed save counts too, and a count of zero means that
        // no save was even tried. It is atomic because two threads save through one host in the
        // simultaneous tests.
        ++saves;
        auto saved = tobrin::store::save_and_apply_settings(std::move(change), next, history, hooks);
        if (!saved)
            return std::unexpected(DictationError(DictationErrorKind::Save, std::string(saved.error().message())));
        return {};
    }
    // Records the request instead of playing anything. The order of the list is the order of
    // arrival, which last_sources relies on to find the newest state the player was told about.
    void send_sound_request(tobrin::audio::SoundRequest request) override
    {
        std::lock_guard lock(mutex);
        sent.push_back(std::move(request));
    }

    Settings settings() const { return state.snapshot(); }
    // Gives the sources from the newest request, or an empty list if none was sent. std::get
    // throws if that request is not a SetCustomSounds, so a wrong kind of request fails the test
    // as well.
    std::vector<tobrin::audio::CustomSoundSource> last_sources()
    {
        std::lock_guard lock(mutex);
        return sent.empty() ? std::vector<tobrin::audio::CustomSoundSource> {}
                            : std::get<tobrin::audio::SetCustomSounds>(sent.back()).sources;
    }

    // Must stay the first member: state and history are built from its path, and members are
    // destroyed in reverse order, so the folder also outlives both of them.
    TempFolder folder;
    tobrin::store::SettingsState state;
    tobrin::store::HistoryStore history = tobrin::store::open_history_store(folder.path(), [] {
                                              return std::int64_t { 0 };
                                          }).value();
    tobrin::testing::NoSettingsHooks hooks;
    std::mutex mutex;
    std::vector<tobrin::audio::SoundRequest> sent;
    std::atomic<int> saves { 0 };
};

Settings with_start_sound(CustomSound sound)
{
    auto settings = tobrin::store::default_settings();
    settings.custom_sounds.start = std::move(sound);
    return settings;
}

// Files hold their length in samples at 16 kHz as text; "junk" does not decode,
// "endless" is past the decoder's limit, and "vanishing" is gone once decoded.
tobrin::audio::SoundDecoder text_decoder(std::function<void()> while_decoding = {})
{
    // The hook is captured by value, but a hook that refers to a local, such as the barrier in the
    // simultaneous tests, still needs that local to outlive every use of the decoder.
    return [while_decoding](const fs::path& path) -> std::expected<LoadedSound, AudioError> {
        if (while_decoding)
            while_decoding();
        std::string content = read_text(path);
        if (content.starts_with("junk"))
            return std::unexpected(AudioError(AudioErrorKind::Decode, "not audio"));
        if (content == "endless")
            return std::unexpected(AudioError(AudioErrorKind::TooLong, "longer than 3 s"));
        if (content == "vanishing") {
            // Decoding still succeeds with 100 samples, so the error the test then sees must come
            // from a later step that needs the file again.
            fs::remove(path);
            return LoadedSound { SoundKind::Start, std::vector<float>(100, 0.1f), 16000, 1 };
        }
        // std::stoul reads the leading digits and ignores what follows, so "48000" padded with
        // spaces is still 48000 samples, or 3 s at 16 kHz. Text that does not start with a number
        // would throw, so every other test content needs its own branch above.
        return LoadedSound { SoundKind::Start, std::vector<float>(std::stoul(content), 0.1f), 16000, 1 };
    };
}

// Lists directories as well as files, by bare name. If the "sounds" folder does not exist, the
// error code makes the loop run zero times and the result is empty. Sorting is needed because
// directory order is unspecified.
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
        std::string outcome; // empty: accepted
    };
    // The length limit is inclusive: 48000 samples pass and 48001 do not. So is the size limit of
    // 2 MiB, or 2097152 bytes: "exact.wav" has 5 + 2097147 = 2097152 bytes and passes, while
    // "huge.wav" has 4 + 2097149 = 2097153. As "huge.wav" holds junk, its "too_large" also shows
    // that the size is checked before decoding. ".wav" is refused because a name that is only a
    // leading dot and letters has no extension.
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
        { "hour.flac", "endless", "too_long" },
        { "huge.wav", "junk" + std::string(2'097'149, 'x'), "too_large" },
        { "exact.wav", "48000" + std::string(2'097'147, ' '), "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        // A new host for each case, so that files, settings and save counts from one case cannot
        // affect the next.
        FakeHost host;
        fs::path source = host.folder / "chosen" / c.file;
        write_text(source, c.content);
        auto result = apply_custom_sound(host, "start", source, text_decoder());
        if (c.outcome.empty()) {
            ASSERT_TRUE(result.has_value()) << result.error().message();
            ASSERT_TRUE(host.settings().custom_sounds.start.has_value());
            EXPECT_EQ(host.settings().custom_sounds.start->name, c.file);
            EXPECT_EQ(result->custom_sounds, host.settings().custom_sounds);
            EXPECT_EQ(read_text(host.folder / "sounds" / host.settings().custom_sounds.start->file), c.content);
        } else {
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(result.error().message(), c.outcome);
            // A refused file must leave no trace: no save attempt, no request to the player and no
            // copy in the "sounds" folder.
            EXPECT_EQ(host.saves, 0);
            EXPECT_TRUE(host.sent.empty());
            EXPECT_TRUE(stored_files(host).empty());
        }
    }
}

TEST(ApplyCustomSound, StoresUnderTheKindsNameAndTellsThePlayerAfterSaving)
{
    auto initial = tobrin::store::default_settings();
    // CustomSound holds the stored file name first and the name of the chosen file second.
    initial.custom_sounds.stop = CustomSound { "stop.mp3", "old.mp3" };
    FakeHost host(initial);
    write_text(host.folder / "sounds" / "stop.mp3", "16000");
    // The different extension matters: the new copy becomes "stop.wav", so it does not overwrite
    // "stop.mp3", and the old file has to be removed separately. The capitals show that the stored
    // extension is lower case while the shown name keeps its spelling.
    write_text(host.folder / "Bell.WAV", "8000");
    ::chmod((host.folder / "Bell.WAV").c_str(), 0644);
    ::chmod((host.folder / "sounds").c_str(), 0755);
    ASSERT_TRUE(apply_custom_sound(host, "stop", host.folder / "Bell.WAV", text_decoder()).has_value());
    EXPECT_EQ(stored_files(host), std::vector<std::string> { "stop.wav" });
    // The copy is kept as privately as the rest of the data folder, not with the chosen file's mode.
    struct stat folder {
    }, file {};
    ASSERT_EQ(::stat((host.folder / "sounds").c_str(), &folder), 0);
    ASSERT_EQ(::stat((host.folder / "sounds" / "stop.wav").c_str(), &file), 0);
    // The mask drops the file type bits and keeps the permission bits. Both modes were set wider
    // beforehand, so these values can only come from the call itself.
    EXPECT_EQ(folder.st_mode & 07777, 0700u);
    EXPECT_EQ(file.st_mode & 07777, 0600u);
    EXPECT_EQ(host.settings().custom_sounds.stop, (CustomSound { "stop.wav", "Bell.WAV" }));
    ASSERT_EQ(host.sent.size(), 1u);
    EXPECT_EQ(host.last_sources(), (std::vector<tobrin::audio::CustomSoundSource> {
                                       { SoundKind::Stop, host.folder / "sounds" / "stop.wav" } }));

    // Only some kinds can be customised: "error" is refused although SoundKind::Error exists, and
    // names are case-sensitive, so "Stop" is refused too.
    EXPECT_EQ(apply_custom_sound(host, "error", host.folder / "Bell.WAV", text_decoder()).error().message(),
              "unknown sound `error`");
    EXPECT_EQ(apply_custom_sound(host, "Stop", std::nullopt, text_decoder()).error().message(), "unknown sound `Stop`");
}

TEST(ApplyCustomSound, NeverLosesTheStoredSound)
{
    // The three steps below share this host, and each relies on "start.mp3" having survived the
    // one before.
    FakeHost host(with_start_sound({ "start.mp3", "mine.mp3" }));
    write_text(host.folder / "sounds" / "start.mp3", "16000");

    // The chosen file disappears before it is copied: the old sound stays.
    write_text(host.folder / "new.wav", "vanishing");
    EXPECT_EQ(apply_custom_sound(host, "start", host.folder / "new.wav", text_decoder()).error().message(),
              "unreadable");
    EXPECT_EQ(stored_files(host), std::vector<std::string> { "start.mp3" });
    EXPECT_EQ(read_text(host.folder / "sounds" / "start.mp3"), "16000");

    // Choosing the stored file itself again keeps it.
    ASSERT_TRUE(apply_custom_sound(host, "start", host.folder / "sounds" / "start.mp3", text_decoder()).has_value());
    EXPECT_EQ(stored_files(host), std::vector<std::string> { "start.mp3" });
    // Source and stored file are the same path here, so truncating the target before reading, or
    // removing the old file afterwards, would lose the content.
    EXPECT_EQ(read_text(host.folder / "sounds" / "start.mp3"), "16000");
    EXPECT_EQ(host.settings().custom_sounds.start->file, "start.mp3");

    // Something else holds the stored name after the save: the failure is reported,
    // the staged copy goes, and the old file stays.
    write_text(host.folder / "sounds" / "start.wav" / "squatter", "");
    write_text(host.folder / "other.wav", "8000");
    EXPECT_EQ(apply_custom_sound(host, "start", host.folder / "other.wav", text_decoder()).error().message(),
              "unreadable");
    // "start.wav" in this list is the directory made by writing "squatter" inside it, not a stored
    // sound. Because it is a non-empty directory, a file cannot be moved over it.
    EXPECT_EQ(stored_files(host), (std::vector<std::string> { "start.mp3", "start.wav" }));
    EXPECT_EQ(read_text(host.folder / "sounds" / "start.mp3"), "16000");
}

TEST(ApplyCustomSound, AFailedSaveKeepsTheOldFileAndSettings)
{
    FakeHost host(with_start_sound({ "start.mp3", "mine.mp3" }));
    write_text(host.folder / "sounds" / "start.mp3", "16000");
    auto before = host.settings();
    // A directory under this name makes the write fail whatever the user's rights are, unlike a
    // read-only file, which root could still write.
    fs::create_directory(host.folder / "settings.json"); // the save cannot write here
    write_text(host.folder / "new.wav", "8000");

    EXPECT_EQ(apply_custom_sound(host, "start", host.folder / "new.wav", text_decoder()).error().message(),
              "file error: Is a directory");
    EXPECT_EQ(apply_custom_sound(host, "start", std::nullopt, text_decoder()).error().message(),
              "file error: Is a directory");
    EXPECT_EQ(host.settings(), before);
    // The reset failed as well, so this also shows that the old file is removed only once the save
    // has succeeded.
    EXPECT_EQ(stored_files(host), std::vector<std::string> { "start.mp3" }); // no staged copy left either
    EXPECT_EQ(read_text(host.folder / "sounds" / "start.mp3"), "16000");
    EXPECT_TRUE(host.sent.empty());
}

TEST(ApplyCustomSound, ResettingRemovesEveryStoredFileOfThatKindOnly)
{
    FakeHost host(with_start_sound({ "start.wav", "x.wav" }));
    for (const char* name : { "start.wav", "start.ogg", "stop.wav" })
        write_text(host.folder / "sounds" / name, "1");
    ASSERT_TRUE(apply_custom_sound(host, "start", std::nullopt, text_decoder()).has_value());
    // The settings named only "start.wav", yet "start.ogg" is gone too: the reset goes by the
    // kind's name with any extension, while "stop.wav" belongs to another kind and stays.
    EXPECT_EQ(stored_files(host), std::vector<std::string> { "stop.wav" });
    EXPECT_FALSE(host.settings().custom_sounds.start.has_value());
    EXPECT_EQ(host.saves, 1);

    FakeHost fresh; // nothing to reset still saves
    EXPECT_TRUE(apply_custom_sound(fresh, "cancel", std::nullopt, text_decoder()).has_value());
    EXPECT_EQ(fresh.saves, 1);
}

// Both changes are checked at the same moment, so both would start from the same
// settings if the change began before its own turn.
TEST(ApplyCustomSound, SimultaneousChangesOfStartAndStopAreBothKept)
{
    // Repeated because the barrier only lines up the decoding; which call saves first afterwards
    // is up to the scheduler and can differ between rounds.
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        FakeHost host;
        write_text(host.folder / "up.wav", "8000");
        write_text(host.folder / "down.ogg", "9000");
        // Neither call gets past decoding until both have arrived. A call that returned before
        // decoding, or that kept the other from reaching it, would leave this test hanging instead
        // of failing.
        std::barrier together(2);
        auto decoder = text_decoder([&] { together.arrive_and_wait(); });
        std::expected<Settings, DictationError> start, stop;
        std::thread other([&] { stop = apply_custom_sound(host, "stop", host.folder / "down.ogg", decoder); });
        start = apply_custom_sound(host, "start", host.folder / "up.wav", decoder);
        // Join before any ASSERT: the other thread writes its result until then, and an ASSERT
        // that returned early would destroy a joinable thread, which ends the program.
        other.join();
        ASSERT_TRUE(start.has_value()) << start.error().message();
        ASSERT_TRUE(stop.has_value()) << stop.error().message();
        auto saved = host.settings();
        EXPECT_EQ(saved.custom_sounds.start, (CustomSound { "start.wav", "up.wav" }));
        EXPECT_EQ(saved.custom_sounds.stop, (CustomSound { "stop.ogg", "down.ogg" }));
        EXPECT_EQ(stored_files(host), (std::vector<std::string> { "start.wav", "stop.ogg" }));
        // The last request must match the final settings, so requests have to be sent in the same
        // order as the saves. Otherwise the player could end up with only one of the two sounds.
        EXPECT_EQ(host.last_sources(), custom_sound_sources(host.folder.path(), saved.custom_sounds));
    }
}

TEST(ApplyCustomSound, SimultaneousChangesOfOneKindEndConsistent)
{
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        FakeHost host;
        write_text(host.folder / "first.wav", "1000");
        write_text(host.folder / "second.wav", "2000");
        std::barrier together(2);
        auto decoder = text_decoder([&] { together.arrive_and_wait(); });
        std::expected<Settings, DictationError> first, second;
        std::thread other([&] { second = apply_custom_sound(host, "start", host.folder / "second.wav", decoder); });
        first = apply_custom_sound(host, "start", host.folder / "first.wav", decoder);
        other.join();
        ASSERT_TRUE(first.has_value()) << first.error().message();
        ASSERT_TRUE(second.has_value()) << second.error().message();
        // Whichever saved last won; the stored file is that one's.
        auto saved = host.settings().custom_sounds.start;
        ASSERT_TRUE(saved.has_value());
        ASSERT_TRUE(saved->name == "first.wav" || saved->name == "second.wav") << saved->name;
        EXPECT_EQ(saved->file, "start.wav");
        EXPECT_EQ(stored_files(host), std::vector<std::string> { "start.wav" });
        // Both calls store to "start.wav", so the name alone cannot show a mix-up. The differing
        // contents do: if the settings name "second.wav", the stored file must read "2000" and not
        // "1000".
        EXPECT_EQ(read_text(host.folder / "sounds" / "start.wav"), read_text(host.folder / saved->name));
        EXPECT_EQ(host.last_sources(), custom_sound_sources(host.folder.path(), host.settings().custom_sounds));
    }
}

TEST(PlayFeedbackSound, HonoursTheSwitchAndTheVolume)
{
    auto settings = tobrin::store::default_settings();
    tobrin::audio::SoundChannel channel;
    settings.sound_volume = 0.3f;
    play_feedback_sound(settings, channel, SoundKind::Error);
    auto request = channel.try_receive();
    ASSERT_TRUE(request.has_value());
    // An exact float comparison is fine because the volume is passed on without any arithmetic.
    EXPECT_EQ(std::get<tobrin::audio::PlaySound>(*request).volume, 0.3f);
    settings.sounds_enabled = false;
    play_feedback_sound(settings, channel, SoundKind::Start);
    // The earlier try_receive took out the only request, so an empty channel here means that
    // nothing was sent while sounds were off.
    EXPECT_FALSE(channel.try_receive().has_value());
}

TEST(FileNameText, ReplacesBytesThatAreNotText)
{
    // C3 A4 is a complete UTF-8 character and stays as it is. FF cannot occur in UTF-8, and a C3
    // at the end lacks its second byte, so each becomes EF BF BD, the replacement character
    // U+FFFD. When adding cases, note that a hex escape also swallows any hex digits right after
    // it.
    EXPECT_EQ(file_name_text("Glocke \xC3\xA4.wav"), "Glocke \xC3\xA4.wav");
    EXPECT_EQ(file_name_text("bad\xFF.wav"), "bad\xEF\xBF\xBD.wav");
    EXPECT_EQ(file_name_text("cut\xC3"), "cut\xEF\xBF\xBD");
}
