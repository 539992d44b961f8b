#include "app/program/earlier_identifier.h"
#include "app/program/launcher_log.h"
#include "app/program/tests/earlier_build_tree.h"

#include "app/core/data_dir.h"
#include "desktop/plugins.h"
#include "platform/fake/fake_credential_store.h"
#include "tobrin-base/log_file.h"
#include "tobrin-base/testing/temp_folder.h"
#include "tobrin-store/history_store.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <unistd.h>

#ifndef TOBRIN_APP_ID
#error "TOBRIN_APP_ID must name the application identifier"
#endif

namespace {

using namespace tobrin::app;
using namespace tobrin::testing;
using tobrin::platform::CredentialError;
using tobrin::platform::CredentialErrorKind;
using tobrin::platform::CredentialId;
using tobrin::platform::FakeCredentialStore;
namespace fs = std::filesystem;

const CredentialId kEarlierGemini { std::string(kEarlierApplicationId), "gemini" };
const CredentialId kCurrentGemini { TOBRIN_APP_ID, "gemini" };
const CredentialId kEarlierAnthropic { std::string(kEarlierApplicationId), "anthropic" };
const CredentialId kCurrentAnthropic { TOBRIN_APP_ID, "anthropic" };

// The fake store, counting the calls that reach it; a delete can be made to fail alone,
// as a keyring that reads but refuses to remove.
class CountingStore final : public tobrin::platform::CredentialStore {
public:
    std::expected<std::optional<std::string>, CredentialError> read_secret(const CredentialId& id) override
    {
        ++calls;
        return fake.read_secret(id);
    }
    std::expected<void, CredentialError> write_secret(const CredentialId& id, std::string_view secret,
                                                      std::string_view label) override
    {
        ++calls;
        return fake.write_secret(id, secret, label);
    }
    std::expected<void, CredentialError> delete_secret(const CredentialId& id) override
    {
        ++calls;
        if (refuse_deletes)
            return std::unexpected(CredentialError(CredentialErrorKind::PlatformFailure, "locked"));
        return fake.delete_secret(id);
    }

    FakeCredentialStore fake;
    int calls { 0 };
    bool refuse_deletes { false };
};

std::string log_texts(const fs::path& logs)
{
    std::string all;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(logs, error))
        all += read_text(entry.path());
    return all;
}

class EarlierIdentifier : public ::testing::Test {
protected:
    EarlierIdentifier()
        : user(root.path())
        , no_data_dir("TOBRIN_DATA_DIR", nullptr)
        , earlier(identifier_places(kEarlierApplicationId))
        , current(identifier_places(TOBRIN_APP_ID))
        , autostart(TOBRIN_APP_ID, "Tobrin", "/opt/tobrin/bin/tobrin", { "--start-hidden" })
    {
    }

    TakeOverReport take_over(const std::optional<fs::path>& data_dir_override = std::nullopt,
                             const TakeOverCheckpoint& checkpoint = {})
    {
        return take_over_earlier_identifier(data_dir_override, earlier, current, keys, autostart, checkpoint);
    }

    // What the rest of a start does to the folders once the take-over has run: the
    // folders made, the history opened, the log opened.
    void rest_of_a_start()
    {
        auto folders = resolve_app_folders();
        ASSERT_TRUE(folders.has_value()) << folders.error().detail();
        ASSERT_TRUE(tobrin::base::RotatingLogFile::open(folders->logs_dir).has_value());
        ASSERT_TRUE(tobrin::store::open_history_store(folders->data_dir).has_value());
    }

    void plant_keys()
    {
        keys.fake.plant(kEarlierGemini, "gemini-key");
        keys.fake.plant(kEarlierAnthropic, "anthropic-key");
    }

    // Every file of the earlier build still where it was, with what it held.
    void expect_earlier_build_untouched()
    {
        for (const auto& [files, folder] :
             { std::pair { &kEarlierDataFiles, earlier.data_dir }, std::pair { &kEarlierStateFiles, earlier.state_dir },
               std::pair { &kEarlierCacheFiles, earlier.cache_dir } })
            for (const auto& [relative, content] : *files) {
                SCOPED_TRACE(relative.string());
                EXPECT_EQ(read_text(folder / relative), content);
                EXPECT_EQ(mode_bits(folder / relative), 0644u);
            }
        EXPECT_EQ(mode_bits(earlier.data_dir), 0755u);
    }

    // The earlier build's data, logs and keys in their current places, for the user's
    // eyes only, and nothing of the earlier identifier left.
    void expect_everything_taken_over()
    {
        for (const auto& [relative, content] : kEarlierDataFiles) {
            SCOPED_TRACE(relative.string());
            EXPECT_EQ(read_text(current.data_dir / relative), content);
            EXPECT_EQ(mode_bits(current.data_dir / relative), 0600u);
            EXPECT_EQ(mode_bits((current.data_dir / relative).parent_path()), 0700u);
        }
        // A start may have set a log aside under another name: the records count.
        std::string logs = log_texts(current.state_dir / "logs");
        for (const auto& [relative, content] : kEarlierStateFiles)
            EXPECT_TRUE(logs.contains(content)) << content;
        for (const auto& entry : fs::recursive_directory_iterator(current.state_dir))
            EXPECT_EQ(mode_bits(entry.path()), entry.is_directory() ? 0700u : 0600u) << entry.path();
        for (const auto& gone : { earlier.data_dir, earlier.state_dir, earlier.cache_dir, earlier.autostart_entry,
                                  current.data_dir / kEarlierKeysMarker })
            EXPECT_FALSE(fs::exists(fs::symlink_status(gone))) << gone;
        EXPECT_EQ(keys.fake.stored(kCurrentGemini), "gemini-key");
        EXPECT_EQ(keys.fake.stored(kCurrentAnthropic), "anthropic-key");
        EXPECT_EQ(keys.fake.stored(kEarlierGemini), std::nullopt);
        EXPECT_EQ(keys.fake.stored(kEarlierAnthropic), std::nullopt);
        // The earlier settings say "start at login": the entry the setting turns off
        // does it now.
        EXPECT_EQ(read_text(current.autostart_entry), autostart.entry_text());
    }

    TempFolder root;
    ScopedUserFolders user;
    ScopedVariable no_data_dir;
    IdentifierPlaces earlier;
    IdentifierPlaces current;
    tobrin::desktop::Autostart autostart;
    CountingStore keys;
};

TEST_F(EarlierIdentifier, PlacesFollowTheUsersFolders)
{
    EXPECT_EQ(earlier.data_dir, root / "data" / kEarlierApplicationId);
    EXPECT_EQ(earlier.state_dir, root / "state" / kEarlierApplicationId);
    EXPECT_EQ(earlier.cache_dir, root / "cache" / kEarlierApplicationId);
    EXPECT_EQ(earlier.autostart_entry, root / "config" / "autostart" / "org.example.Tobrin.desktop");
    EXPECT_EQ(earlier.keyring_service, kEarlierApplicationId);
    // The current places are the ones the program uses.
    EXPECT_EQ(current.autostart_entry, autostart.entry_path());
    EXPECT_EQ(current.data_dir, app_folders_for(std::nullopt).data_dir);
    EXPECT_EQ(current.state_dir / "logs", app_folders_for(std::nullopt).logs_dir);
}

TEST_F(EarlierIdentifier, EverythingMovesOverForTheUsersEyesOnly)
{
    plant_earlier_build(earlier);
    plant_keys();

    TakeOverReport report = take_over();

    EXPECT_TRUE(report.left.empty()) << report.left.front();
    expect_everything_taken_over();
    for (const auto& [relative, content] : kEarlierCacheFiles)
        EXPECT_EQ(read_text(current.cache_dir / relative), content);
    auto said = [&](std::string_view part) {
        return std::ranges::any_of(report.moved, [&](const std::string& line) { return line.contains(part); });
    };
    for (std::string_view part : { "the data folder", "the log folder", "the cache folder", "the gemini API key",
                                   "the anthropic API key", "the autostart entry" })
        EXPECT_TRUE(said(part)) << part;

    // It runs at every start: the next one finds nothing to do, and asks the keyring
    // nothing.
    keys.calls = 0;
    report = take_over();
    EXPECT_TRUE(report.moved.empty() && report.left.empty());
    EXPECT_EQ(keys.calls, 0);
}

// A kill or a logout may stop the take-over anywhere, and the rest of that start (or of
// a start whose take-over failed) makes the current folders. The next start finishes it,
// and in between nothing is lost.
TEST_F(EarlierIdentifier, ACutAnywhereIsFinishedByTheNextStart)
{
    int changes = 0;
    {
        plant_earlier_build(earlier);
        plant_keys();
        take_over(std::nullopt, [&] { return ++changes, true; });
        expect_everything_taken_over();
    }
    ASSERT_GT(changes, 10);

    for (int allowed = 0; allowed < changes; ++allowed) {
        SCOPED_TRACE(fmt::format("cut after {} of {} changes", allowed, changes));
        for (const fs::path& folder : { root / "data", root / "state", root / "cache", root / "config" })
            fs::remove_all(folder);
        for (const CredentialId& id : { kEarlierGemini, kCurrentGemini, kEarlierAnthropic, kCurrentAnthropic })
            ASSERT_TRUE(keys.fake.delete_secret(id));
        plant_earlier_build(earlier);
        plant_keys();

        int made = 0;
        take_over(std::nullopt, [&] { return made++ < allowed; });
        EXPECT_EQ(made, allowed + 1);
        // Each key is in one place or both, never in none.
        for (const auto& [from, to] :
             { std::pair { kEarlierGemini, kCurrentGemini }, std::pair { kEarlierAnthropic, kCurrentAnthropic } })
            EXPECT_TRUE(keys.fake.stored(from) || keys.fake.stored(to)) << from.account;
        // The history is whole in one of its places.
        fs::path data = fs::exists(earlier.data_dir) ? earlier.data_dir : current.data_dir;
        EXPECT_EQ(read_text(data / kEarlierDataFiles[1].relative), kEarlierDataFiles[1].content);
        rest_of_a_start();
        if (HasFatalFailure())
            return;

        TakeOverReport report = take_over();
        EXPECT_TRUE(report.left.empty()) << report.left.front();
        expect_everything_taken_over();
        if (HasFailure())
            return;
    }
}

// A keyring that cannot be reached keeps every key where it was, the folders move all
// the same, and a later start with the keyring there moves the keys.
TEST_F(EarlierIdentifier, KeysLeftByAnAbsentKeyringMoveAtALaterStart)
{
    plant_earlier_build(earlier);
    plant_keys();
    keys.fake.fail_with(CredentialError(CredentialErrorKind::NoStorageAccess, "no Secret Service"));

    TakeOverReport report = take_over();

    EXPECT_EQ(keys.fake.stored(kEarlierGemini), "gemini-key");
    EXPECT_EQ(keys.fake.stored(kCurrentGemini), std::nullopt);
    ASSERT_EQ(report.left.size(), 1u);
    EXPECT_TRUE(report.left[0].contains("no Secret Service")) << report.left[0];
    EXPECT_EQ(read_text(current.data_dir / "settings.json"), kEarlierDataFiles[0].content);
    rest_of_a_start();

    keys.fake.fail_with(std::nullopt);
    report = take_over();
    EXPECT_TRUE(report.left.empty()) << report.left.front();
    expect_everything_taken_over();
}

// A keyring that refuses to remove the earlier copy leaves the key under both names;
// the next start removes the earlier copy, which holds the same key.
TEST_F(EarlierIdentifier, AKeyUnderBothNamesLosesItsEarlierCopy)
{
    plant_earlier_build(earlier);
    plant_keys();
    keys.refuse_deletes = true;

    TakeOverReport report = take_over();
    EXPECT_EQ(keys.fake.stored(kCurrentGemini), "gemini-key");
    EXPECT_EQ(keys.fake.stored(kEarlierGemini), "gemini-key");
    EXPECT_EQ(report.left.size(), 2u);
    EXPECT_TRUE(fs::exists(current.data_dir / kEarlierKeysMarker));

    keys.refuse_deletes = false;
    report = take_over();
    EXPECT_TRUE(report.left.empty()) << report.left.front();
    expect_everything_taken_over();
}

// A data folder named by TOBRIN_DATA_DIR or a portable copy holds that run's data: the
// default layout's earlier folders, keys and entry are not its business.
TEST_F(EarlierIdentifier, ACustomDataFolderLeavesTheEarlierBuildAlone)
{
    plant_earlier_build(earlier);
    keys.fake.plant(kEarlierGemini, "gemini-key");

    TakeOverReport report = take_over(root / "custom");

    EXPECT_TRUE(report.moved.empty() && report.left.empty());
    expect_earlier_build_untouched();
    EXPECT_FALSE(fs::exists(current.data_dir));
    EXPECT_FALSE(fs::exists(root / "custom"));
    EXPECT_EQ(keys.calls, 0);
    EXPECT_EQ(keys.fake.stored(kEarlierGemini), "gemini-key");
    EXPECT_EQ(read_text(earlier.autostart_entry), earlier_autostart_text());
    EXPECT_FALSE(fs::exists(current.autostart_entry));
}

// What is already filed under the current identifier is never replaced: a key stays,
// and the earlier logs and cache move in beside what is there.
TEST_F(EarlierIdentifier, NothingOfTheCurrentIdentifierIsReplaced)
{
    plant_earlier_build(earlier);
    keys.fake.plant(kEarlierGemini, "earlier-gemini");
    keys.fake.plant(kEarlierAnthropic, "earlier-anthropic");
    keys.fake.plant(kCurrentGemini, "current-gemini");
    write_text(current.state_dir / "logs" / "tobrin.log", "current log\n");
    write_text(current.cache_dir / "current", "current cache");

    TakeOverReport report = take_over();

    EXPECT_EQ(read_text(current.data_dir / "settings.json"), kEarlierDataFiles[0].content);
    EXPECT_EQ(read_text(current.state_dir / "logs" / "tobrin.log"), "current log\n");
    EXPECT_TRUE(log_texts(current.state_dir / "logs").contains(kEarlierStateFiles[0].content));
    EXPECT_EQ(read_text(current.state_dir / "logs" / kEarlierStateFiles[1].relative.filename()),
              kEarlierStateFiles[1].content);
    EXPECT_EQ(read_text(current.cache_dir / "current"), "current cache");
    EXPECT_EQ(read_text(current.cache_dir / kEarlierCacheFiles[0].relative), kEarlierCacheFiles[0].content);
    for (const auto& gone : { earlier.state_dir, earlier.cache_dir })
        EXPECT_FALSE(fs::exists(gone)) << gone;
    EXPECT_EQ(keys.fake.stored(kCurrentGemini), "current-gemini");
    EXPECT_EQ(keys.fake.stored(kEarlierGemini), "earlier-gemini");
    EXPECT_EQ(keys.fake.stored(kCurrentAnthropic), "earlier-anthropic");
    EXPECT_EQ(keys.fake.stored(kEarlierAnthropic), std::nullopt);
    ASSERT_EQ(report.left.size(), 1u);
    EXPECT_TRUE(report.left[0].contains("gemini")) << report.left[0];
}

// A launcher that could not open the program writes its record into the current log
// folder before any take-over ran: the earlier logs still arrive, beside it.
TEST_F(EarlierIdentifier, ALauncherRecordDoesNotKeepTheEarlierLogsAway)
{
    plant_earlier_build(earlier);
    ASSERT_TRUE(write_launcher_record(current.state_dir / "logs", "the program cannot be opened"));

    TakeOverReport report = take_over();

    EXPECT_TRUE(read_text(current.state_dir / "logs" / "tobrin.log").contains("the program cannot be opened"));
    std::string logs = log_texts(current.state_dir / "logs");
    for (const auto& [relative, content] : kEarlierStateFiles)
        EXPECT_TRUE(logs.contains(content)) << content;
    for (const auto& entry : fs::directory_iterator(current.state_dir / "logs")) {
        std::string name = entry.path().filename().string();
        EXPECT_TRUE(name == "tobrin.log" || tobrin::base::is_rotated_log_name(name)) << name;
        EXPECT_EQ(mode_bits(entry.path()), 0600u) << name;
    }
    EXPECT_FALSE(fs::exists(earlier.state_dir));
}

// A data folder that a start made before the earlier one arrived (a start cut short, or
// one whose take-over failed) holds nothing the user made and does not keep it away;
// one the user has made something in does.
TEST_F(EarlierIdentifier, OnlyADataFolderWithTheUsersThingsCountsAsTaken)
{
    struct Case {
        const char* name;
        std::function<void(const fs::path& data)> make;
        bool taken;
    };
    const Case cases[] = {
        { "a start's folders and an empty history", [](const fs::path&) {}, false },
        { "settings saved", [](const fs::path& data) { write_text(data / "settings.json", "{}"); }, true },
        { "a dictation in the history",
          [](const fs::path& data) {
              auto history = tobrin::store::open_history_store(data);
              ASSERT_TRUE(history.has_value());
              ASSERT_TRUE(history->insert_entry({ .text = "said today" }));
          },
          true },
        { "a model downloaded", [](const fs::path& data) { write_text(data / "models" / "ggml-base.bin", "m"); },
          true },
        { "something the program does not know", [](const fs::path& data) { write_text(data / "notes.txt", "n"); },
          true },
        // An installation into ~/.local once put the program's own files here.
        { "an earlier installation's sounds and model",
          [](const fs::path& data) {
              for (const char* sound : { "start.wav", "stop.wav", "cancel.wav", "error.wav" })
                  write_text(data / "sounds" / sound, "RIFF");
              write_text(data / "silero_vad.onnx", "onnx");
          },
          false },
        { "a sound the program does not ship",
          [](const fs::path& data) { write_text(data / "sounds" / "start.mp3", "m"); }, true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const fs::path& folder : { root / "data", root / "state", root / "cache", root / "config" })
            fs::remove_all(folder);
        rest_of_a_start();
        c.make(current.data_dir);
        plant_earlier_build(earlier);

        TakeOverReport report = take_over();

        if (c.taken) {
            for (const auto& [relative, content] : kEarlierDataFiles) {
                EXPECT_EQ(read_text(earlier.data_dir / relative), content) << relative;
                EXPECT_FALSE(fs::exists(current.data_dir / relative) && relative != "settings.json") << relative;
            }
            ASSERT_FALSE(report.left.empty());
            EXPECT_TRUE(report.left[0].contains("the data folder")) << report.left[0];
        } else {
            for (const auto& [relative, content] : kEarlierDataFiles)
                EXPECT_EQ(read_text(current.data_dir / relative), content) << relative;
            EXPECT_FALSE(fs::exists(earlier.data_dir));
        }
    }
}

// What the program could not use is left where it is, and said why, at every start:
// renamed into the current place it would make every later start fail.
TEST_F(EarlierIdentifier, WhatTheProgramCannotUseStaysWhereItIs)
{
    struct Case {
        const char* name;
        std::function<void(const fs::path& place)> make;
        const char* why;
    };
    const Case cases[] = {
        { "a file", [](const fs::path& place) { write_text(place, "not a folder"); }, "not a folder" },
        { "a folder of mode 000",
          [](const fs::path& place) {
              write_text(place / "settings.json", "{}");
              ::chmod(place.c_str(), 0);
          },
          "mode 000" },
        { "a link to nothing",
          [](const fs::path& place) {
              fs::create_directories(place.parent_path());
              fs::create_symlink(place.parent_path() / "gone", place);
          },
          "No such file" },
        { "another user's folder",
          [](const fs::path& place) {
              fs::create_directories(place);
              if (::chown(place.c_str(), ::geteuid() + 1, ::getegid()) != 0)
                  GTEST_SKIP() << "changing a folder's owner needs root";
          },
          "another user" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const fs::path& folder : { root / "data", root / "state", root / "cache", root / "config" }) {
            ::chmod((folder / kEarlierApplicationId).c_str(), 0700);
            fs::remove_all(folder);
        }
        for (const fs::path& place : { earlier.data_dir, earlier.state_dir, earlier.cache_dir })
            c.make(place);
        if (IsSkipped())
            return;

        // The first start finds the current places free; the second finds what the
        // first made there.
        for (int start = 0; start < 2; ++start) {
            TakeOverReport report = take_over();
            EXPECT_TRUE(report.moved.empty()) << report.moved.front();
            ASSERT_EQ(report.left.size(), 3u);
            for (const auto& line : report.left)
                EXPECT_TRUE(line.contains(c.why)) << line;
            for (const fs::path& place : { earlier.data_dir, earlier.state_dir, earlier.cache_dir })
                EXPECT_TRUE(fs::exists(fs::symlink_status(place))) << place;
            if (start == 0) {
                for (const fs::path& place : { current.data_dir, current.state_dir, current.cache_dir })
                    EXPECT_FALSE(fs::exists(fs::symlink_status(place))) << place;
            }
            rest_of_a_start();
            EXPECT_FALSE(fs::exists(current.data_dir / "settings.json"));
        }
    }
}

// A rename that fails leaves the earlier folder whole where it was (made private
// already) and is tried again at the next start.
TEST_F(EarlierIdentifier, AFolderThatCannotMoveStaysWhole)
{
    plant_earlier_build(earlier);
    plant_keys();
    write_text(root / "not-a-folder", "");
    IdentifierPlaces blocked = current;
    blocked.data_dir = root / "not-a-folder" / TOBRIN_APP_ID;

    TakeOverReport report = take_over_earlier_identifier(std::nullopt, earlier, blocked, keys, autostart);

    for (const auto& [relative, content] : kEarlierDataFiles) {
        SCOPED_TRACE(relative.string());
        EXPECT_EQ(read_text(earlier.data_dir / relative), content);
        EXPECT_EQ(mode_bits(earlier.data_dir / relative), 0600u);
    }
    EXPECT_EQ(mode_bits(earlier.data_dir), 0700u);
    ASSERT_FALSE(report.left.empty());
    EXPECT_TRUE(report.left[0].contains("the data folder")) << report.left[0];
    // The settings that say whether to start at login have not arrived: the earlier
    // entry stays until they have.
    EXPECT_TRUE(fs::exists(earlier.autostart_entry));

    report = take_over();
    expect_everything_taken_over();
}

// The earlier entry goes, so that it never starts the program again; the current one is
// there afterwards when the settings in use say "start at login", and is never replaced.
TEST_F(EarlierIdentifier, TheAutostartEntryFollowsTheSettingsInUse)
{
    struct Case {
        const char* name;
        std::optional<std::string> earlier_settings; // none: no earlier data folder
        std::optional<std::string> current_settings;
        bool earlier_entry_on;
        std::optional<std::string> current_before;
        bool current_after; // the current entry is there
    };
    const std::string mine = "[Desktop Entry]\nExec=mine\n";
    const Case cases[] = {
        { "the earlier settings say on", R"({"start_at_login": true})", std::nullopt, true, std::nullopt, true },
        { "the earlier settings say off, the entry on", R"({"start_at_login": false})", std::nullopt, true,
          std::nullopt, false },
        { "the earlier settings say on, the entry off", R"({"start_at_login": true})", std::nullopt, false,
          std::nullopt, true },
        { "no settings: off", std::nullopt, std::nullopt, true, std::nullopt, false },
        { "the current settings, in use, say off", R"({"start_at_login": true})", R"({"start_at_login": false})", true,
          std::nullopt, false },
        { "the current settings, in use, say on", std::nullopt, R"({"start_at_login": true})", false, std::nullopt,
          true },
        { "on, a current entry there", R"({"start_at_login": true})", std::nullopt, true, mine, true },
        { "off, a current entry there", R"({"start_at_login": false})", std::nullopt, true, mine, true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const fs::path& folder : { root / "data", root / "state", root / "cache", root / "config" })
            fs::remove_all(folder);
        if (c.earlier_settings)
            write_text(earlier.data_dir / "settings.json", *c.earlier_settings);
        if (c.current_settings)
            write_text(current.data_dir / "settings.json", *c.current_settings);
        write_text(earlier.autostart_entry, earlier_autostart_text(c.earlier_entry_on));
        if (c.current_before)
            write_text(current.autostart_entry, *c.current_before);

        take_over();

        EXPECT_FALSE(fs::exists(earlier.autostart_entry));
        if (!c.current_after) {
            EXPECT_FALSE(fs::exists(current.autostart_entry));
        } else {
            EXPECT_EQ(read_text(current.autostart_entry), c.current_before.value_or(autostart.entry_text()));
        }
    }
}

} // namespace
