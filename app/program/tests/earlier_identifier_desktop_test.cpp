// The real program started over what a build under the earlier identifier left: the
// history, recordings, settings and logs come along for the user's eyes only, the API
// key is found in the test desktop's keyring under the current identifier, and start at
// login goes on through the current entry alone; a take-over cut short is finished by
// the next start. And "start at login" across copies: a run from a build folder leaves
// the entry of an installed copy that is still there.

#include "app/program/earlier_identifier.h"
#include "app/program/tests/earlier_build_tree.h"
#include "app/program/tests/program_under_test.h"

#include "desktop/plugins.h"
#include "platform/credential_store.h"
#include "tobrin-base/testing/file_modes.h"
#include "tobrin-store/history_store.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>

#ifndef TOBRIN_PROGRAM
#error "TOBRIN_PROGRAM must name the tobrin program"
#endif

namespace {

using namespace tobrin::testing;
using tobrin::app::IdentifierPlaces;
using tobrin::app::kEarlierApplicationId;
using tobrin::platform::CredentialId;
using tobrin::platform::system_credential_store;
namespace fs = std::filesystem;

const CredentialId kEarlierKey { std::string(kEarlierApplicationId), "gemini" };
const CredentialId kCurrentKey { TOBRIN_APP_ID, "gemini" };

class EarlierBuildProgram : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!desktop_available())
            GTEST_SKIP() << "needs the test desktop (scripts/with-desktop)";
        ClearKeys();
    }
    void TearDown() override { ClearKeys(); }
    static void ClearKeys()
    {
        (void)system_credential_store()->delete_secret(kEarlierKey);
        (void)system_credential_store()->delete_secret(kCurrentKey);
    }

    Sandbox sandbox;
};

TEST_F(EarlierBuildProgram, TheFirstStartTakesOverWhatAnEarlierBuildLeft)
{
    ScopedUmask umask(022);
    ScopedUserFolders user(sandbox.data().parent_path() / "user");
    sandbox.env["TOBRIN_DATA_DIR"] = ""; // none: the default layout
    const IdentifierPlaces earlier = tobrin::app::identifier_places(kEarlierApplicationId);
    const IdentifierPlaces current = tobrin::app::identifier_places(TOBRIN_APP_ID);

    plant_earlier_build(earlier);
    const fs::path recording = "recordings/1700000000000-0001.wav";
    {
        auto history = tobrin::store::open_history_store(earlier.data_dir);
        ASSERT_TRUE(history.has_value());
        ASSERT_TRUE(history->insert_entry(
            { .text = "dictated with the earlier build", .audio_path = earlier.data_dir / recording }));
    }
    // As the earlier build left them: readable by everyone.
    for (const fs::path& path : { earlier.data_dir, earlier.data_dir / "recordings" })
        ::chmod(path.c_str(), 0755);
    for (const auto& entry : fs::directory_iterator(earlier.data_dir))
        if (entry.is_regular_file())
            ::chmod(entry.path().c_str(), 0644);
    ASSERT_TRUE(system_credential_store()->write_secret(kEarlierKey, "earlier-gemini-key", "Tobrin gemini API key"));

    {
        // The log folder arrives by rename: watched as the earlier folder it was.
        FileWatch log(current.state_dir / "logs" / "tobrin.log", earlier.state_dir / "logs");
        Program tobrin(TOBRIN_PROGRAM, { "--start-hidden" }, sandbox);
        ASSERT_TRUE(log.wait_for("global shortcut disabled")) << log.text() << read_file(sandbox.output());
        ::kill(tobrin.pid(), SIGTERM);
        ASSERT_EQ(tobrin.wait_exit(60s), 0);
        EXPECT_TRUE(log.text().contains("an earlier run")) << log.text();
        EXPECT_TRUE(log.text().contains(fmt::format("taken over from {}: the data folder", kEarlierApplicationId)))
            << log.text();
    }

    for (const fs::path& gone : { earlier.data_dir, earlier.state_dir, earlier.cache_dir, earlier.autostart_entry })
        EXPECT_FALSE(fs::exists(gone)) << gone;

    // The history, with its recording, as the program's own store reads it.
    auto history = tobrin::store::open_history_store(current.data_dir);
    ASSERT_TRUE(history.has_value());
    auto listed = history->list_entries({});
    ASSERT_TRUE(listed.has_value());
    ASSERT_EQ(listed->entries.size(), 1u);
    EXPECT_EQ(listed->entries[0].text, "dictated with the earlier build");
    EXPECT_EQ(listed->entries[0].audio_path, current.data_dir / recording);
    EXPECT_EQ(read_text(current.data_dir / recording), kEarlierDataFiles[1].content);

    auto settings = nlohmann::json::parse(read_text(current.data_dir / "settings.json"), nullptr, false);
    EXPECT_EQ(settings.value("debug_mode", false), true) << settings.dump();
    EXPECT_EQ(read_text(current.state_dir / "logs" / "tobrin_2023-11-14_22-13-20.log"), kEarlierStateFiles[1].content);

    for (const fs::path& folder : { current.data_dir, current.data_dir / "recordings", current.state_dir / "logs" })
        EXPECT_EQ(mode_bits(folder), 0700u) << folder;
    for (const fs::path& file : { current.data_dir / "history.db", current.data_dir / "settings.json",
                                  current.data_dir / recording, current.data_dir / "models" / "ggml-tiny.bin",
                                  current.state_dir / "logs" / "tobrin_2023-11-14_22-13-20.log" })
        EXPECT_EQ(mode_bits(file), 0600u) << file;

    EXPECT_EQ(system_credential_store()->read_secret(kCurrentKey).value_or(std::nullopt), "earlier-gemini-key");
    EXPECT_EQ(system_credential_store()->read_secret(kEarlierKey).value_or("unreadable"), std::nullopt);

    // Start at login goes on, through the entry the setting turns off.
    std::string entry = read_text(current.autostart_entry);
    EXPECT_TRUE(entry.contains(fs::canonical(TOBRIN_PROGRAM).string())) << entry;
    EXPECT_TRUE(entry.contains("--start-hidden")) << entry;
}

// A start killed once the data folder had moved left the API key under the earlier
// name and the logs, the cache and the autostart entry where they were: the next start
// of the program finishes the take-over, the key from the real keyring included.
TEST_F(EarlierBuildProgram, TheNextStartFinishesATakeOverCutShort)
{
    ScopedUmask umask(022);
    ScopedUserFolders user(sandbox.data().parent_path() / "user");
    sandbox.env["TOBRIN_DATA_DIR"] = ""; // none: the default layout
    const IdentifierPlaces earlier = tobrin::app::identifier_places(kEarlierApplicationId);
    const IdentifierPlaces current = tobrin::app::identifier_places(TOBRIN_APP_ID);
    plant_earlier_build(earlier);
    ASSERT_TRUE(system_credential_store()->write_secret(kEarlierKey, "earlier-gemini-key", "Tobrin gemini API key"));

    tobrin::desktop::Autostart autostart(TOBRIN_APP_ID, "Tobrin", fs::canonical(TOBRIN_PROGRAM), { "--start-hidden" });
    // Cut at the first change once the data folder is in its place: a kill right after
    // the rename.
    tobrin::app::take_over_earlier_identifier(std::nullopt, earlier, current, *system_credential_store(), autostart,
                                              [&] { return !fs::exists(current.data_dir); });
    ASSERT_TRUE(fs::exists(current.data_dir / "settings.json"));
    ASSERT_EQ(system_credential_store()->read_secret(kEarlierKey).value_or(std::nullopt), "earlier-gemini-key");
    ASSERT_TRUE(fs::exists(earlier.state_dir));

    {
        FileWatch log(current.state_dir / "logs" / "tobrin.log", earlier.state_dir / "logs");
        Program tobrin(TOBRIN_PROGRAM, { "--start-hidden" }, sandbox);
        ASSERT_TRUE(log.wait_for("global shortcut disabled")) << log.text() << read_file(sandbox.output());
        ::kill(tobrin.pid(), SIGTERM);
        ASSERT_EQ(tobrin.wait_exit(60s), 0);
        EXPECT_TRUE(log.text().contains("an earlier run")) << log.text();
    }

    EXPECT_EQ(system_credential_store()->read_secret(kCurrentKey).value_or(std::nullopt), "earlier-gemini-key");
    EXPECT_EQ(system_credential_store()->read_secret(kEarlierKey).value_or("unreadable"), std::nullopt);
    for (const fs::path& gone : { earlier.state_dir, earlier.cache_dir, earlier.autostart_entry,
                                  current.data_dir / tobrin::app::kEarlierKeysMarker })
        EXPECT_FALSE(fs::exists(gone)) << gone;
    EXPECT_EQ(read_text(current.state_dir / "logs" / "tobrin_2023-11-14_22-13-20.log"), kEarlierStateFiles[1].content);
    std::string entry = read_text(current.autostart_entry);
    EXPECT_TRUE(entry.contains(fs::canonical(TOBRIN_PROGRAM).string())) << entry;
}

class StartAtLoginProgram : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!desktop_available())
            GTEST_SKIP() << "needs the test desktop (scripts/with-desktop)";
    }

    // Starts the program, waits until it is up, ends it; the log of this start and the
    // ones before it.
    std::string start_and_end()
    {
        FileWatch log(sandbox.log_file());
        Program tobrin(TOBRIN_PROGRAM, { "--start-hidden" }, sandbox);
        ++m_starts;
        EXPECT_TRUE(log.wait_for("global shortcut disabled", m_starts)) << log.text() << read_file(sandbox.output());
        ::kill(tobrin.pid(), SIGTERM);
        EXPECT_EQ(tobrin.wait_exit(60s), 0);
        return log.text();
    }

    Sandbox sandbox;

private:
    std::size_t m_starts { 0 };
};

// "Start at login" turned on from an installed copy, then one run from a build folder:
// the entry goes on starting the installed copy while it is there, and the next copy
// that runs once it is gone repairs the entry.
TEST_F(StartAtLoginProgram, ARunFromABuildFolderLeavesAnInstalledCopysEntry)
{
    ASSERT_TRUE(tobrin::desktop::runs_from_build_folder(TOBRIN_PROGRAM)) << TOBRIN_PROGRAM;
    ScopedUserFolders user(sandbox.data().parent_path() / "user");
    const fs::path installed = sandbox.data().parent_path() / "opt" / "tobrin" / "bin" / "tobrin";
    write_text(installed, "#!/bin/sh\n");
    fs::permissions(installed, fs::perms::owner_all);
    tobrin::desktop::Autostart from_installed(TOBRIN_APP_ID, "Tobrin", installed, { "--start-hidden" });
    ASSERT_TRUE(from_installed.enable());
    const std::string entry = read_text(from_installed.entry_path());

    std::string log = start_and_end();
    EXPECT_EQ(read_text(from_installed.entry_path()), entry);
    EXPECT_TRUE(log.contains("start at login goes on starting")) << log;

    fs::remove(installed);
    log = start_and_end();
    std::string repaired = read_text(from_installed.entry_path());
    EXPECT_TRUE(repaired.contains("Exec=" + fs::canonical(TOBRIN_PROGRAM).string() + " --start-hidden\n")) << repaired;
    EXPECT_TRUE(log.contains("start at login now starts")) << log;
}

} // namespace
