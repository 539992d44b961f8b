/*
 * Drives save_and_apply_settings() from begin_change() to the last hook and checks three results
 * together: the settings the state holds, the text in settings.json and the ordered list of hook
 * calls. RecordingHooks stands in for the application and notes each call, while the fixture ties
 * one temporary folder, a history store with a fixed clock and a settings state to it. The cases
 * cover which setting triggers which hook, a save that fails, follow-up steps that fail after a
 * good save, pruning by age, and changes that overlap on several threads.
 */
#include "tobrin-base/testing/log_capture.h"
#include "tobrin-base/testing/temp_folder.h"
#include "tobrin-store/history_store_state.h"
#include "tobrin-store/settings_file.h"
#include "tobrin-store/settings_json.h"
#include "tobrin-store/settings_state.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

using namespace tobrin::store;
using tobrin::base::LogLevel;
using tobrin::testing::LogCapture;
using tobrin::testing::read_text;
using tobrin::testing::TempFolder;
using tobrin::testing::write_text;
namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kStateNow = 1'700'000'000'000;
constexpr std::int64_t kStateDayMs = 86'400'000;

// Records what the save path set off, in order.
class RecordingHooks final : public SettingsHooks {
public:
    explicit RecordingHooks(SettingsState& state)
        : m_state(state)
    {
    }

    void apply_shortcuts() override
    {
        // snapshot() is called from inside a running save here, so the state must already hold the
        // new settings and must let itself be read at this point.
        calls.push_back("apply_shortcuts");
        // The shortcuts are built from what the state holds at this moment.
        shortcuts_saw = m_state.snapshot();
    }
    void reopen_microphone() override { calls.push_back("reopen_microphone"); }
    void wake_dictation() override { calls.push_back("wake_dictation"); }
    std::expected<void, StoreError> set_start_at_login(bool enabled) override
    {
        // The call is noted before the error is returned, so a failed attempt still shows up in
        // the list.
        calls.push_back(enabled ? "start_at_login on" : "start_at_login off");
        if (!autostart_error.empty())
            return std::unexpected(StoreError::io(autostart_error));
        return {};
    }
    void history_changed() override { calls.push_back("history_changed"); }
    void ensure_language_id_model() override { calls.push_back("ensure_language_id_model"); }
    void refresh_tray() override { calls.push_back("refresh_tray"); }
    void settings_changed(const Settings& settings) override
    {
        calls.push_back("settings_changed");
        announced = settings;
    }

    std::vector<std::string> calls;
    // Stays empty when apply_shortcuts() was not called, which lets a test tell "not called" from
    // "called with the old settings".
    std::optional<Settings> shortcuts_saw;
    std::optional<Settings> announced;
    // Any text here makes set_start_at_login() fail with it; empty means success.
    std::string autostart_error;

private:
    SettingsState& m_state;
};

class SaveAndApplyTest : public ::testing::Test {
protected:
    // The clock handed to the history store returns the same instant on each call, so the age of
    // an entry depends only on the timestamp a test gives it.
    SaveAndApplyTest()
        : m_history(open_history_store(m_folder.path(), [] { return kStateNow; }).value())
        , m_state(m_folder.path(), Settings {})
        , m_hooks(m_state)
    {
    }

    std::expected<void, StoreError> change(const std::function<void(Settings&)>& edit)
    {
        // The new settings start as a copy of the old ones, so an edit touches only its own
        // fields. The copy has to be taken before the change is moved into the save.
        auto change = m_state.begin_change();
        Settings next = change.old_settings();
        edit(next);
        return save_and_apply_settings(std::move(change), next, m_history, m_hooks);
    }

    // Members are built in this order and destroyed in reverse: the store and the state need the
    // folder's path, and the hooks refer to the state.
    TempFolder m_folder;
    HistoryStore m_history;
    SettingsState m_state;
    RecordingHooks m_hooks;
};

using Calls = std::vector<std::string>;

TEST_F(SaveAndApplyTest, AppliesExactlyWhatChangedInOrder)
{
    struct Case {
        std::string_view name;
        std::function<void(Settings&)> edit;
        Calls calls;
    };
    // These three are expected even when the edit changes nothing; the other hooks depend on which
    // fields differ.
    const Calls always = { "wake_dictation", "refresh_tray", "settings_changed" };
    const Case cases[] = {
        { "nothing", [](Settings&) {}, always },
        { "theme only", [](Settings& s) { s.theme = Theme::Dark; }, always },
        { "profile renamed",
          [](Settings& s) {
              s.profiles = { Profile {} };
              s.profiles[0].name = "renamed";
          },
          { "apply_shortcuts", "wake_dictation", "refresh_tray", "settings_changed" } },
        { "mods reordered",
          [](Settings& s) {
              s.shortcut.trigger = Trigger::combo({ "Shift", "Ctrl" }, "K");
          },
          { "apply_shortcuts", "wake_dictation", "refresh_tray", "settings_changed" } },
        { "paste-last shortcut",
          [](Settings& s) { s.paste_last_shortcut = Trigger::modifier("Alt"); },
          { "apply_shortcuts", "wake_dictation", "refresh_tray", "settings_changed" } },
        { "keep_mic_ready",
          [](Settings& s) { s.keep_mic_ready = false; },
          { "reopen_microphone", "wake_dictation", "refresh_tray", "settings_changed" } },
        { "microphone",
          [](Settings& s) { s.microphone_id = "pulse:usb"; },
          { "reopen_microphone", "wake_dictation", "refresh_tray", "settings_changed" } },
        { "start at login",
          [](Settings& s) { s.start_at_login = true; },
          { "wake_dictation", "start_at_login on", "refresh_tray", "settings_changed" } },
        { "retention",
          [](Settings& s) { s.audio_retention = AudioRetention::days(30); },
          { "wake_dictation", "history_changed", "refresh_tray", "settings_changed" } },
        { "history limit",
          [](Settings& s) { s.history_limit = 100u; },
          { "wake_dictation", "history_changed", "refresh_tray", "settings_changed" } },
        { "spoken languages",
          [](Settings& s) { s.spoken_languages = { "en" }; },
          { "wake_dictation", "ensure_language_id_model", "refresh_tray", "settings_changed" } },
        { "model",
          [](Settings& s) { s.selected_model_id = "whisper-base"; },
          { "wake_dictation", "ensure_language_id_model", "refresh_tray", "settings_changed" } },
        { "engine",
          [](Settings& s) { s.engine_mode = EngineMode::Gemini; },
          { "wake_dictation", "ensure_language_id_model", "refresh_tray", "settings_changed" } },
        { "everything",
          [](Settings& s) {
              // One field for each of the five conditional hooks, so this case pins down their
              // order relative to each other and to the three unconditional ones.
              s.shortcut.hold_delay_ms = 700;
              s.keep_mic_ready = false;
              s.start_at_login = true;
              s.audio_retention = AudioRetention::never();
              s.engine_mode = EngineMode::Gemini;
          },
          { "apply_shortcuts", "reopen_microphone", "wake_dictation", "start_at_login on", "history_changed",
            "ensure_language_id_model", "refresh_tray", "settings_changed" } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own folder, state and hooks, so a change from one row cannot count as
        // a difference in the next. Only the history store is shared, and it has no entries in
        // this test.
        TempFolder folder;
        SettingsState state(folder.path(), Settings {});
        RecordingHooks hooks(state);
        auto change = state.begin_change();
        Settings next = change.old_settings();
        c.edit(next);
        ASSERT_TRUE(save_and_apply_settings(std::move(change), next, m_history, hooks).has_value());
        EXPECT_EQ(hooks.calls, c.calls);
        EXPECT_EQ(state.snapshot(), next);
        EXPECT_EQ(hooks.announced, next);
        EXPECT_EQ(read_text(folder / "settings.json"), write_settings_json(next));
        if (hooks.shortcuts_saw) {
            EXPECT_EQ(*hooks.shortcuts_saw, next);
        }
    }
}

TEST_F(SaveAndApplyTest, AFailedSaveChangesNothing)
{
    // A folder that already has the file's name cannot be replaced by the finished temporary file,
    // so the save fails at its last step.
    fs::create_directory(m_folder / "settings.json");
    auto result = change([](Settings& s) { s.theme = Theme::Light; });
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message(), "file error: Is a directory");
    // Neither the state nor the hooks may see settings that did not reach the disk.
    EXPECT_EQ(m_state.snapshot(), Settings {});
    EXPECT_TRUE(m_hooks.calls.empty());
}

TEST_F(SaveAndApplyTest, SwitchesTheLogLevelWithDebugMode)
{
    LogCapture capture;
    ASSERT_TRUE(change([](Settings& s) { s.debug_mode = true; }).has_value());
    EXPECT_EQ(tobrin::base::max_log_level(), LogLevel::Debug);
    ASSERT_TRUE(change([](Settings& s) { s.debug_mode = false; }).has_value());
    EXPECT_EQ(tobrin::base::max_log_level(), LogLevel::Info);
}

TEST_F(SaveAndApplyTest, PrunesWithTheNewRetention)
{
    auto write_recording = [&](std::string_view name) {
        write_text(m_folder / "recordings" / name, "RIFF");
        return m_folder / "recordings" / name;
    };
    // With 30 days the cut-off is 1'700'000'000'000 - 30 * 86'400'000 = 1'697'408'000'000. This
    // entry lies at 1'696'544'000'000, before it; the ten-day one lies at 1'699'136'000'000, after
    // it.
    NewHistoryEntry old_one { kStateNow - 40 * kStateDayMs, "forty days",           {}, {}, {}, EngineMode::Local, 0,
                              write_recording("old.wav"),   EntrySource::Dictation, {} };
    NewHistoryEntry recent {
        kStateNow - 10 * kStateDayMs, "ten days", {}, {}, {}, EngineMode::Local, 0, write_recording("recent.wav"),
        EntrySource::Dictation,       {}
    };
    m_history.insert_entry(old_one).value();
    auto kept = m_history.insert_entry(recent).value();

    // From 7 days to 30: the older recording goes, the ten-day one would have gone at 7
    // days but now stays.
    ASSERT_TRUE(change([](Settings& s) { s.audio_retention = AudioRetention::days(30); }).has_value());
    EXPECT_FALSE(fs::exists(m_folder / "recordings" / "old.wav"));
    EXPECT_TRUE(fs::exists(m_folder / "recordings" / "recent.wav"));
    // The row is checked as well as the file, since pruning could also drop just the path from an
    // entry that stays.
    EXPECT_TRUE(m_history.get_entry(kept.id).value()->audio_path.has_value());
    EXPECT_EQ(m_hooks.calls, (Calls { "wake_dictation", "history_changed", "refresh_tray", "settings_changed" }));
}

TEST_F(SaveAndApplyTest, LogsFailuresOfStartAtLoginAndPruningAndGoesOn)
{
    LogCapture capture;
    m_hooks.autostart_error = "no autostart folder";
    m_history.insert_entry(NewHistoryEntry { .text = "would be pruned" }).value();
    // The trigger aborts each delete on entries, which makes the prune fail while inserts and
    // reads still work.
    with_database(m_history, [](Database& db) {
        EXPECT_TRUE(db.execute_batch("CREATE TRIGGER no_delete BEFORE DELETE ON entries BEGIN "
                                     "SELECT RAISE(ABORT, 'locked'); END")
                        .has_value());
    });
    ASSERT_TRUE(change([](Settings& s) {
                    s.start_at_login = true;
                    // A limit of 0 leaves room for no entry, so the prune has to delete the one
                    // inserted above and runs into the trigger.
                    s.history_limit = 0u;
                }).has_value());
    // history_changed is missing because the prune failed. The table test expects it even with an
    // empty history, so it depends on the prune succeeding and not on how much was removed.
    EXPECT_EQ(m_hooks.calls, (Calls { "wake_dictation", "start_at_login on", "refresh_tray", "settings_changed" }));
    // The saved choice stays on although the system refused it: a failed follow-up step does not
    // roll back the save.
    EXPECT_TRUE(m_state.snapshot().start_at_login);
    std::vector<std::string> warnings;
    for (const auto& record : capture.records()) {
        if (record.level == LogLevel::Warn && record.target == "tobrin_lib::commands")
            warnings.push_back(record.message);
    }
    EXPECT_EQ(warnings,
              (std::vector<std::string> { "autostart: no autostart folder", "history prune: database error: locked" }));
}

TEST_F(SaveAndApplyTest, OverlappingChangesKeepEachOthersResults)
{
    constexpr int kWriters = 8;
    std::vector<std::thread> writers;
    for (int i = 0; i < kWriters; ++i) {
        writers.emplace_back([this, i] {
            // The change must keep other writers out from here until the save is done. If two
            // threads read the same old list, the later save would drop the earlier thread's word.
            // RecordingHooks has no lock of its own and relies on this too.
            auto change = m_state.begin_change();
            Settings next = change.old_settings();
            next.custom_words.push_back("word " + std::to_string(i));
            EXPECT_TRUE(save_and_apply_settings(std::move(change), next, m_history, m_hooks).has_value());
        });
    }
    for (auto& writer : writers)
        writer.join();
    // The order of the words depends on how the threads were scheduled, so only their number is
    // fixed; the file must then match the state exactly.
    auto words = m_state.snapshot().custom_words;
    EXPECT_EQ(words.size(), static_cast<std::size_t>(kWriters));
    EXPECT_EQ(load_settings(m_folder.path()).custom_words, words);
}

} // namespace
