/*
 * Tests quieting and restoring other audio against in-memory media sessions and a fake output. The
 * first group calls quiet_other_audio, restore_other_audio and unmute_if_left_muted directly and
 * checks the calls the fakes recorded, the log lines and the marker file that stands for a mute
 * still to be undone. The last test uses the begin_ variants, which work on a background thread,
 * and holds the first mute at a gate to prove that the steps of two dictations run in the order
 * they were requested. Its fakes are shared between threads and reached through a lock.
 */
#include "app/dictation/other_audio.h"
#include "platform/fake/fake_media.h"
#include "tobrin-base/testing/log_capture.h"
#include "tobrin-base/testing/temp_folder.h"
#include "tobrin-base/thread.h"

#include <gtest/gtest.h>

#include <future>

using namespace tobrin::app;
using tobrin::platform::FakeMediaSessions;
using tobrin::platform::FakeOutputMute;
using tobrin::platform::PlatformError;
using tobrin::platform::PlaybackStatus;
using tobrin::store::OtherAudio;
using tobrin::testing::TempFolder;
namespace fs = std::filesystem;

namespace {

// One test's folder, fakes and captured log. The loops below build a fresh one for each row, so
// that a marker or log line from one row cannot satisfy the next.
struct Fixture {
    TempFolder folder;
    FakeMediaSessions sessions;
    FakeOutputMute output;
    tobrin::testing::LogCapture log;
    // Hands out the fixture's own fakes, so what the tested code does through the controls can be
    // read back from sessions and output.
    AudioControls controls() { return { sessions, output }; }
    fs::path marker() const { return folder / std::string(kMuteMarkerName); }
    // The log level is global to the process; setting it here keeps the expected messages from
    // depending on a test that ran earlier.
    Fixture() { tobrin::base::set_max_log_level(tobrin::base::LogLevel::Info); }
};

} // namespace

TEST(QuietOtherAudio, PausesOnlyPlayingSessionsThatAcceptAndResumesOnlyThose)
{
    Fixture f;
    // Four players, of which three are playing. The stubborn one has its second flag cleared and
    // the broken one its first, and neither may end up in the list of paused players.
    f.sessions.players = {
        { "org.mpris.MediaPlayer2.music", { "org.mpris.MediaPlayer2.music", PlaybackStatus::Playing } },
        { "org.mpris.MediaPlayer2.video", { "org.mpris.MediaPlayer2.video", PlaybackStatus::Paused } },
        { "org.mpris.MediaPlayer2.stubborn",
          { "org.mpris.MediaPlayer2.stubborn", PlaybackStatus::Playing, true, false } },
        { "org.mpris.MediaPlayer2.broken", { "org.mpris.MediaPlayer2.broken", PlaybackStatus::Playing, false } },
    };
    auto quieted = quiet_other_audio(f.folder.path(), OtherAudio::PauseMedia, f.controls());
    EXPECT_EQ(quieted.paused, std::vector<std::string> { "org.mpris.MediaPlayer2.music" });
    EXPECT_FALSE(quieted.muted);
    EXPECT_TRUE(f.log.contains("paused media: org.mpris.MediaPlayer2.music"));

    // The user starts the video meanwhile; it must not be touched on restore.
    f.sessions.players[1].second.status = PlaybackStatus::Playing;
    // Drops the calls made while quieting, so the comparison after the restore sees that step
    // alone: one play for the music and nothing for the video, although both are candidates by
    // then.
    f.sessions.calls.clear();
    restore_other_audio(f.folder.path(), quieted, f.controls());
    EXPECT_EQ(f.sessions.calls, std::vector<std::string> { "play org.mpris.MediaPlayer2.music" });
    EXPECT_TRUE(f.log.contains("resuming media: org.mpris.MediaPlayer2.music"));
}

TEST(QuietOtherAudio, KeepPlayingAndUnlistableSessionsTouchNothing)
{
    Fixture f;
    // The player is playing, so an empty result comes from the KeepPlaying choice and not from a
    // lack of players.
    f.sessions.players = { { "p", { "p", PlaybackStatus::Playing } } };
    EXPECT_TRUE(quiet_other_audio(f.folder.path(), OtherAudio::KeepPlaying, f.controls()).paused.empty());
    f.sessions.listing_fails = true;
    EXPECT_TRUE(quiet_other_audio(f.folder.path(), OtherAudio::PauseMedia, f.controls()).paused.empty());
    EXPECT_TRUE(f.sessions.calls.empty());
    EXPECT_TRUE(f.log.contains("media sessions: no session bus"));
    // Covers both calls above: a listing that fails does not make PauseMedia fall back to muting
    // the output.
    EXPECT_EQ(f.output.set_calls, 0);
}

TEST(QuietOtherAudio, MutesOnlyAnUnmutedOutputAndLeavesAMarkerWhileMuted)
{
    struct Case {
        const char* name;
        // Empty stands for an output whose state cannot be read, which is different from one known
        // to be unmuted.
        std::optional<bool> muted_before;
        bool setting_fails;
        bool muted_by_us;
        bool marker_after;
        std::string_view line;
    };
    // Only the first row may leave a mute to undo. In the second the user's own mute must survive
    // the restore, so muted stays false. In the last the output is unmuted but refuses the change,
    // and a marker left there would claim a mute that did not happen.
    const Case cases[] = {
        { "unmuted", false, false, true, true, "muted the output while dictating" },
        { "already muted", true, false, false, false, "output already muted; leaving it as it is" },
        { "unknown", std::nullopt, false, false, false, "output mute state unknown; not muting" },
        { "mute refused", false, true, false, false, "could not mute the output" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.output.muted = c.muted_before;
        f.output.setting_fails = c.setting_fails;
        auto quieted = quiet_other_audio(f.folder.path(), OtherAudio::Mute, f.controls());
        EXPECT_EQ(quieted.muted, c.muted_by_us);
        EXPECT_EQ(fs::exists(f.marker()), c.marker_after);
        EXPECT_TRUE(f.log.contains(c.line));
    }
}

TEST(QuietOtherAudio, RestoreUnmutesAndRemovesTheMarker)
{
    Fixture f;
    auto quieted = quiet_other_audio(f.folder.path(), OtherAudio::Mute, f.controls());
    // The fake's state is an optional, so this fails for an unknown state as well as for an
    // unmuted one. Without it the unmute below could pass with nothing to undo.
    ASSERT_EQ(f.output.muted, true);
    restore_other_audio(f.folder.path(), quieted, f.controls());
    EXPECT_EQ(f.output.muted, false);
    EXPECT_FALSE(fs::exists(f.marker()));
    EXPECT_TRUE(f.log.contains("unmuted the output"));
}

TEST(UnmuteOutput, KeepsTheMarkerUntilTheOutputIsKnownUnmuted)
{
    struct Case {
        const char* name;
        std::optional<bool> muted;
        bool setting_fails;
        bool marker_kept;
    };
    const Case cases[] = {
        { "muted", true, false, false },
        { "not muted", false, false, false },
        // No sound server yet (early at login): try again next time instead of forgetting.
        { "unknown", std::nullopt, false, true },
        { "unmute refused", true, true, true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        // Plays the part of a run that ended while muted: the marker is on disk, and no result of
        // a quieting is passed along.
        tobrin::testing::write_text(f.marker(), "");
        f.output.muted = c.muted;
        f.output.setting_fails = c.setting_fails;
        unmute_if_left_muted(f.folder.path(), f.output);
        EXPECT_EQ(fs::exists(f.marker()), c.marker_kept);
        // Expected for every row, the one with an unmuted output included: the message follows
        // from the marker and not from the state of the output.
        EXPECT_TRUE(f.log.contains("the output was left muted by Tobrin; unmuting it"));
    }
    // No marker is written here, so the muted output has to stay muted and the log empty.
    Fixture clean;
    clean.output.muted = true;
    unmute_if_left_muted(clean.folder.path(), clean.output);
    EXPECT_EQ(clean.output.muted, true); // muted by the user, not by us
    EXPECT_TRUE(clean.log.records().empty());
}

namespace {

// Hands out fakes shared by all steps; each step's call is recorded in order.
class SharedFakes final : public AudioControlsSource {
public:
    // A thin forwarder that holds no state, since the source hands out a new one on each request.
    // It keeps a plain pointer, so the SharedFakes must outlive it.
    struct Sessions final : tobrin::platform::MediaSessions {
        SharedFakes* owner;
        explicit Sessions(SharedFakes* o)
            : owner(o)
        {
        }
        std::expected<std::vector<std::string>, PlatformError> list_sessions() override
        {
            return owner->locked().sessions.list_sessions();
        }
        std::string app_id(const std::string& s) override { return owner->locked().sessions.app_id(s); }
        std::expected<PlaybackStatus, PlatformError> playback_status(const std::string& s) override
        {
            return owner->locked().sessions.playback_status(s);
        }
        bool try_pause(const std::string& s) override { return owner->locked().sessions.try_pause(s); }
        bool try_play(const std::string& s) override { return owner->locked().sessions.try_play(s); }
    };
    struct Output final : tobrin::platform::OutputMute {
        SharedFakes* owner;
        explicit Output(SharedFakes* o)
            : owner(o)
        {
        }
        std::expected<bool, PlatformError> is_muted() override { return owner->locked().output.is_muted(); }
        std::expected<void, PlatformError> set_muted(bool m) override
        {
            // The exchange yields true once, so just the first mute waits. The wait comes before
            // the lock is taken; held across it, the mutex would block everyone else who calls
            // locked() until the gate opens.
            if (owner->first_call.exchange(false))
                owner->gate.wait(); // the first quieting is slow
            // Named, not a temporary, so that the thread's name and the change of state are
            // recorded under one lock.
            auto locked = owner->locked();
            owner->threads.push_back(tobrin::base::current_thread_name());
            return locked.output.set_muted(m);
        }
    };
    struct State {
        FakeMediaSessions sessions;
        FakeOutputMute output;
    };
    // Carries the lock along with the references. Used as a temporary, as in
    // locked().output.is_muted(), it holds the mutex until the full expression ends.
    struct Locked {
        std::unique_lock<std::mutex> lock;
        State& state;
        FakeMediaSessions& sessions;
        FakeOutputMute& output;
    };
    Locked locked() { return { std::unique_lock(mutex), state, state.sessions, state.output }; }

    std::unique_ptr<tobrin::platform::MediaSessions> sessions() override { return std::make_unique<Sessions>(this); }
    std::unique_ptr<tobrin::platform::OutputMute> output() override { return std::make_unique<Output>(this); }

    std::mutex mutex;
    State state;
    std::shared_future<void> gate;
    std::atomic<bool> first_call { true };
    std::vector<std::string> threads; // where each mute or unmute ran; under `mutex`
};

} // namespace

TEST(QuietingOrder, ARestoreNeverUndoesTheNextDictationsMute)
{
    Fixture f;
    auto fakes = std::make_shared<SharedFakes>();
    std::promise<void> open_gate;
    fakes->gate = open_gate.get_future().share();

    // Dictation 1 quiets (slowly) and stops; dictation 2 starts at once. Unordered,
    // dictation 2 would mute first and restore 1 would then unmute under it and delete
    // the marker that records dictation 2's mute.
    auto first = begin_quiet_other_audio(f.folder.path(), OtherAudio::Mute, fakes);
    // Nothing may block in these three calls: the gate opens only after the last of them, so a
    // begin function that waited for its work would hang the test.
    begin_restore_other_audio(f.folder.path(), std::move(first), fakes);
    auto second = begin_quiet_other_audio(f.folder.path(), OtherAudio::Mute, fakes);
    open_gate.set_value();

    // Polls with a limit of 20 seconds and returns the count it last saw, so a worker that stalls
    // gives a failed assertion and not a hang.
    auto wait_for_calls = [&](int calls) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (fakes->locked().output.set_calls < calls && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        return fakes->locked().output.set_calls;
    };
    // Three changes are due: the mute of dictation 1, its unmute, and the mute of dictation 2.
    ASSERT_EQ(wait_for_calls(3), 3);
    EXPECT_EQ(fakes->locked().output.muted, true); // dictation 2 still records
    EXPECT_TRUE(fs::exists(f.marker()));

    begin_restore_other_audio(f.folder.path(), std::move(second), fakes);
    ASSERT_EQ(wait_for_calls(4), 4);
    EXPECT_EQ(fakes->locked().output.muted, false);
    // The marker goes only once the unmute has succeeded, so the fourth call can be counted while
    // the file is still there. Its removal therefore needs a wait of its own.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (fs::exists(f.marker()) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    EXPECT_FALSE(fs::exists(f.marker()));
    // Every step ran on the one named worker.
    auto locked = fakes->locked();
    // The four entries are two mutes and two unmutes.
    EXPECT_EQ(fakes->threads, std::vector<std::string>(4, "tobrin-media"));
}
