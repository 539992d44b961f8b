#include "app/program/earlier_identifier.h"
#include "app/program/tests/earlier_build_tree.h"

#include "desktop/plugins.h"
#include "platform/fake/fake_credential_store.h"
#include "tobrin-base/testing/temp_folder.h"

#include <gtest/gtest.h>

#include <algorithm>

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

class EarlierIdentifier : public ::testing::Test {
protected:
    EarlierIdentifier()
        : user(root.path())
        , earlier(identifier_places(kEarlierApplicationId))
        , current(identifier_places(TOBRIN_APP_ID))
        , autostart(TOBRIN_APP_ID, "Tobrin", "/opt/tobrin/bin/tobrin", { "--start-hidden" })
    {
    }

    TakeOverReport take_over(const std::optional<fs::path>& data_dir_override = std::nullopt)
    {
        return take_over_earlier_identifier(data_dir_override, earlier, current, keys, autostart);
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

    TempFolder root;
    ScopedUserFolders user;
    IdentifierPlaces earlier;
    IdentifierPlaces current;
    tobrin::desktop::Autostart autostart;
    FakeCredentialStore keys;
};

TEST_F(EarlierIdentifier, PlacesFollowTheUsersFolders)
{
    EXPECT_EQ(earlier.data_dir, root / "data" / kEarlierApplicationId);
    EXPECT_EQ(earlier.state_dir, root / "state" / kEarlierApplicationId);
    EXPECT_EQ(earlier.cache_dir, root / "cache" / kEarlierApplicationId);
    EXPECT_EQ(earlier.autostart_entry, root / "config" / "autostart" / "org.example.Tobrin.desktop");
    EXPECT_EQ(earlier.keyring_service, kEarlierApplicationId);
    // The current entry is the one the program turns on and off.
    EXPECT_EQ(current.autostart_entry, autostart.entry_path());
}

TEST_F(EarlierIdentifier, EverythingMovesOverForTheUsersEyesOnly)
{
    plant_earlier_build(earlier);
    keys.plant(kEarlierGemini, "gemini-key");
    keys.plant(kEarlierAnthropic, "anthropic-key");

    TakeOverReport report = take_over();

    EXPECT_TRUE(report.left.empty()) << report.left.front();
    for (const auto& [files, folder] :
         { std::pair { &kEarlierDataFiles, current.data_dir }, std::pair { &kEarlierStateFiles, current.state_dir },
           std::pair { &kEarlierCacheFiles, current.cache_dir } })
        for (const auto& [relative, content] : *files) {
            SCOPED_TRACE(relative.string());
            EXPECT_EQ(read_text(folder / relative), content);
            EXPECT_EQ(mode_bits(folder / relative), 0600u);
            for (fs::path inside = (folder / relative).parent_path(); inside != folder.parent_path();
                 inside = inside.parent_path())
                EXPECT_EQ(mode_bits(inside), 0700u) << inside;
        }
    for (const auto& gone : { earlier.data_dir, earlier.state_dir, earlier.cache_dir, earlier.autostart_entry })
        EXPECT_FALSE(fs::exists(fs::symlink_status(gone))) << gone;

    EXPECT_EQ(keys.stored(kCurrentGemini), "gemini-key");
    EXPECT_EQ(keys.stored(kCurrentAnthropic), "anthropic-key");
    EXPECT_EQ(keys.stored(kEarlierGemini), std::nullopt);
    EXPECT_EQ(keys.stored(kEarlierAnthropic), std::nullopt);

    // Start at login stays on, now through the entry the setting turns off.
    EXPECT_EQ(read_text(current.autostart_entry), autostart.entry_text());

    auto said = [&](std::string_view part) {
        return std::ranges::any_of(report.moved, [&](const std::string& line) { return line.contains(part); });
    };
    for (std::string_view part : { "the data folder", "the log folder", "the cache folder", "the gemini API key",
                                   "the anthropic API key", "the autostart entry" })
        EXPECT_TRUE(said(part)) << part;
}

// A data folder named by TOBRIN_DATA_DIR or a portable copy holds that run's data: the
// default layout's earlier folders, keys and entry are not its business.
TEST_F(EarlierIdentifier, ACustomDataFolderLeavesTheEarlierBuildAlone)
{
    plant_earlier_build(earlier);
    keys.plant(kEarlierGemini, "gemini-key");

    TakeOverReport report = take_over(root / "custom");

    EXPECT_TRUE(report.moved.empty() && report.left.empty());
    expect_earlier_build_untouched();
    EXPECT_FALSE(fs::exists(current.data_dir));
    EXPECT_FALSE(fs::exists(root / "custom"));
    EXPECT_EQ(keys.stored(kEarlierGemini), "gemini-key");
    EXPECT_EQ(keys.stored(kCurrentGemini), std::nullopt);
    EXPECT_EQ(read_text(earlier.autostart_entry), earlier_autostart_text());
    EXPECT_FALSE(fs::exists(current.autostart_entry));
}

// What is already filed under the current identifier is never replaced; the earlier
// copy then stays where it was, whole.
TEST_F(EarlierIdentifier, NothingOfTheCurrentIdentifierIsReplaced)
{
    plant_earlier_build(earlier);
    keys.plant(kEarlierGemini, "earlier-gemini");
    keys.plant(kEarlierAnthropic, "earlier-anthropic");
    keys.plant(kCurrentGemini, "current-gemini");
    write_text(current.state_dir / "logs" / "tobrin.log", "current log\n");
    write_text(current.cache_dir / "current", "current cache");

    TakeOverReport report = take_over();

    EXPECT_EQ(read_text(current.data_dir / "settings.json"), kEarlierDataFiles[0].content);
    EXPECT_EQ(read_text(current.state_dir / "logs" / "tobrin.log"), "current log\n");
    EXPECT_EQ(read_text(earlier.state_dir / "logs" / "tobrin.log"), kEarlierStateFiles[0].content);
    EXPECT_EQ(read_text(current.cache_dir / "current"), "current cache");
    EXPECT_TRUE(fs::exists(earlier.cache_dir));
    EXPECT_EQ(keys.stored(kCurrentGemini), "current-gemini");
    EXPECT_EQ(keys.stored(kEarlierGemini), "earlier-gemini");
    EXPECT_EQ(keys.stored(kCurrentAnthropic), "earlier-anthropic");
    EXPECT_EQ(keys.stored(kEarlierAnthropic), std::nullopt);
    EXPECT_EQ(report.left.size(), 3u); // the logs, the cache, the gemini key

    // Once the current data folder exists, a later start takes nothing over.
    fs::remove_all(current.data_dir);
    fs::create_directories(current.data_dir);
    plant_earlier_build(earlier);
    report = take_over();
    EXPECT_TRUE(fs::is_empty(current.data_dir));
    expect_earlier_build_untouched();
}

// A keyring that fails keeps every key where it was; the folders move all the same,
// and the program goes on to start.
TEST_F(EarlierIdentifier, AFailingKeyringLosesNoKey)
{
    plant_earlier_build(earlier);
    keys.plant(kEarlierGemini, "gemini-key");
    keys.fail_with(CredentialError(CredentialErrorKind::NoStorageAccess, "no Secret Service"));

    TakeOverReport report = take_over();

    EXPECT_EQ(keys.stored(kEarlierGemini), "gemini-key");
    EXPECT_EQ(keys.stored(kCurrentGemini), std::nullopt);
    ASSERT_EQ(report.left.size(), 1u);
    EXPECT_TRUE(report.left[0].contains("no Secret Service")) << report.left[0];
    EXPECT_EQ(read_text(current.data_dir / "settings.json"), kEarlierDataFiles[0].content);
}

// A rename that fails leaves the earlier folder whole where it was; the rest still
// moves.
TEST_F(EarlierIdentifier, AFolderThatCannotMoveStaysWhole)
{
    plant_earlier_build(earlier);
    write_text(root / "not-a-folder", "");
    IdentifierPlaces blocked = current;
    blocked.data_dir = root / "not-a-folder" / TOBRIN_APP_ID;

    TakeOverReport report = take_over_earlier_identifier(std::nullopt, earlier, blocked, keys, autostart);

    for (const auto& [relative, content] : kEarlierDataFiles) {
        SCOPED_TRACE(relative.string());
        EXPECT_EQ(read_text(earlier.data_dir / relative), content);
    }
    ASSERT_FALSE(report.left.empty());
    EXPECT_TRUE(report.left[0].contains("the data folder")) << report.left[0];
}

// The earlier entry goes whatever it said, so that it never starts the program again;
// the current one is written only when the earlier one was on, and never replaced.
TEST_F(EarlierIdentifier, TheEarlierAutostartEntryNeverStartsTheProgramAgain)
{
    struct Case {
        const char* name;
        bool earlier_on;
        std::optional<std::string> current_before;
        std::optional<std::string> current_after; // none: no current entry
    };
    const Case cases[] = {
        { "on", true, std::nullopt, autostart.entry_text() },
        { "off", false, std::nullopt, std::nullopt },
        { "on, the current one there", true, "[Desktop Entry]\nExec=mine\n", "[Desktop Entry]\nExec=mine\n" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Also when the current data folder exists: the entry is not data.
        fs::create_directories(current.data_dir);
        fs::remove(current.autostart_entry);
        write_text(earlier.autostart_entry, earlier_autostart_text(c.earlier_on));
        if (c.current_before)
            write_text(current.autostart_entry, *c.current_before);

        take_over();

        EXPECT_FALSE(fs::exists(earlier.autostart_entry));
        if (c.current_after)
            EXPECT_EQ(read_text(current.autostart_entry), *c.current_after);
        else
            EXPECT_FALSE(fs::exists(current.autostart_entry));
    }
}

} // namespace
