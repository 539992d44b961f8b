// Finding the earlier product from what a test leaves in a temporary home folder.

#include "app/mossline/detect.h"
#include "mossline_fixture.h"
#include "platform/fake/fake_uninstall_registry.h"

#include <gtest/gtest.h>

#include <unistd.h>

using namespace tobrin::app;
using tobrin::platform::FakeUninstallRegistry;
using tobrin::platform::InstallScope;
using tobrin::testing::MosslineTraces;
using tobrin::testing::write_text;
namespace fs = std::filesystem;
using namespace std::string_literals;

namespace {

// Runs detection against entry files on disk, through the real registry. Tests that need to know
// which entries were read pass a FakeUninstallRegistry to detect_mossline instead.
std::optional<MosslineInstall> detect(MosslineTraces& traces)
{
    auto places = mossline_places(traces.environment());
    if (!places)
        return std::nullopt;
    return detect_mossline(traces.environment(), *mossline_uninstall_registry(*places));
}

} // namespace

TEST(CleanUninstallValue, StripsWhatAnInstallerMayLeaveAroundAPath)
{
    // The length 17 is 2 spaces, 13 characters of path, 1 space and 1 NUL; without it the string
    // would end before the NUL. Quotes go from each end separately and however many there are, so
    // a quote inside stays: the value with --silent loses its first quote only. A value with
    // nothing left gives no path.
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        { "/opt/Mossline", "/opt/Mossline" },
        { std::string("  /opt/Mossline \0\0", 17), "/opt/Mossline" },
        { "\"/opt/Mossline/mossline-uninstall\"", "/opt/Mossline/mossline-uninstall" },
        { "\"\"/a\"b\"\"", "/a\"b" },
        { "\"/opt/Mossline/mossline-uninstall\" --silent", "/opt/Mossline/mossline-uninstall\" --silent" },
        { "  \"\"  ", std::nullopt },
        { "", std::nullopt },
    };
    for (const auto& [raw, cleaned] : cases) {
        // Names the raw value in a failure, since the rows share one expectation.
        SCOPED_TRACE(raw);
        EXPECT_EQ(clean_uninstall_value(raw), cleaned);
    }
}

TEST(MosslinePlaces, FollowTheXdgFoldersAndFallBackUnderHome)
{
    MosslineTraces traces;
    auto places = mossline_places(traces.environment());
    ASSERT_TRUE(places.has_value());
    EXPECT_EQ(places->data_folder, traces.data_folder());
    EXPECT_EQ(places->default_install_dir, traces.install_dir());
    EXPECT_EQ(places->user_uninstall_entry, traces.user_entry());
    EXPECT_EQ(places->machine_uninstall_entry, traces.machine_entry());
    EXPECT_EQ(places->autostart_entry, traces.login_entry());

    // An absolute XDG_DATA_HOME moves the data folder, while the user's entry stays at its place
    // from before.
    traces.set("XDG_DATA_HOME", (traces.home() / "data").string());
    traces.set("XDG_CONFIG_HOME", "relative/config"); // not absolute: ignored
    places = mossline_places(traces.environment());
    ASSERT_TRUE(places.has_value());
    EXPECT_EQ(places->data_folder, traces.home() / "data/Mossline");
    EXPECT_EQ(places->user_uninstall_entry, traces.user_entry());

    // Without a home and a data folder of its own there is nowhere to look.
    traces.set("HOME", std::nullopt);
    // Has to go too: the absolute value set above would still give a data folder without HOME.
    traces.set("XDG_DATA_HOME", std::nullopt);
    EXPECT_FALSE(mossline_places(traces.environment()).has_value());
}

TEST(DetectMossline, FindsWhatIsThereAndNothingElse)
{
    {
        SCOPED_TRACE("nothing");
        MosslineTraces traces;
        EXPECT_EQ(detect(traces), std::nullopt);
    }
    {
        SCOPED_TRACE("no data folder base, though an entry names an install");
        MosslineTraces traces;
        traces.install(0, traces.home() / "elsewhere/Mossline");
        // The doubled braces are fmt's escape for a single one, so the file holds a plain JSON
        // object.
        write_text(traces.user_entry(),
                   fmt::format(R"({{"InstallLocation":"{}"}})", (traces.home() / "elsewhere/Mossline").string()));
        traces.set("XDG_DATA_HOME", "relative");
        traces.set("HOME", std::nullopt);
        FakeUninstallRegistry registry;
        // Calls detect_mossline directly, because the helper would already stop at the missing
        // places and leave this path untested.
        EXPECT_EQ(detect_mossline(traces.environment(), registry), std::nullopt);
    }
    {
        SCOPED_TRACE("settings file only");
        MosslineTraces traces;
        traces.write_config("{}");
        auto found = detect(traces);
        ASSERT_TRUE(found.has_value());
        // Comparing the whole value also catches a history, install folder or uninstaller reported
        // where none exists.
        EXPECT_EQ(*found, (MosslineInstall { traces.data_folder(), traces.data_folder() / "config.json", std::nullopt,
                                             std::nullopt, std::nullopt }));
    }
    {
        SCOPED_TRACE("the default install folder");
        MosslineTraces traces;
        traces.install();
        // With a history but no settings file, the two are shown to be found independently of each
        // other.
        traces.write_history(R"({"entries":[]})");
        auto found = detect(traces);
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(*found, (MosslineInstall { traces.data_folder(), std::nullopt, traces.data_folder() / "history.json",
                                             traces.install_dir(), traces.uninstaller() }));
    }
    {
        SCOPED_TRACE("a folder without the engine, and a bundle folder");
        MosslineTraces traces;
        // The folder exists but is empty, so its name and place alone do not make it an install.
        fs::create_directories(traces.install_dir());
        EXPECT_EQ(detect(traces), std::nullopt);
        fs::path bundle = traces.home() / "Apps/Mossline.app";
        fs::create_directories(bundle);
        write_text(traces.user_entry(), fmt::format(R"({{"InstallLocation":"{}"}})", bundle.string()));
        auto found = detect(traces);
        ASSERT_TRUE(found.has_value());
        // The bundle folder is just as empty, yet it is accepted as the install folder; it only
        // has no uninstaller to offer.
        EXPECT_EQ(found->install_dir, bundle);
        EXPECT_EQ(found->uninstaller, std::nullopt);
    }
    {
        SCOPED_TRACE("an uninstaller named by the entry alone is not enough");
        MosslineTraces traces;
        // The named program really exists, so the empty result comes from the missing install and
        // not from a dead path.
        MosslineTraces::write_program(traces.home() / "bin/mossline-uninstall", "exit 0\n");
        write_text(traces.user_entry(),
                   fmt::format(R"({{"UninstallString":"{}"}})", (traces.home() / "bin/mossline-uninstall").string()));
        EXPECT_EQ(detect(traces), std::nullopt);
    }
}

TEST(DetectMossline, ReadsTheMachineEntryOnlyWhenTheUsersIsMissing)
{
    MosslineTraces traces;
    traces.install();
    // A second install away from the default folder lets the result show which entry was followed.
    fs::path elsewhere = traces.home() / "opt/Mossline";
    traces.install(0, elsewhere);

    FakeUninstallRegistry user_only;
    // The user's entry has no InstallLocation, yet its presence is enough to rule out the
    // machine's. Detection then falls back to the default folder instead of the one the machine
    // entry names.
    user_only.plant(InstallScope::CurrentUser, "UninstallString", "/somewhere/else");
    user_only.plant(InstallScope::LocalMachine, "InstallLocation", elsewhere.string());
    auto found = detect_mossline(traces.environment(), user_only);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->install_dir, traces.install_dir());
    // The result alone would not show a machine entry that was read and then ignored; the recorded
    // reads do.
    for (const auto& [scope, name] : user_only.reads())
        EXPECT_EQ(scope, InstallScope::CurrentUser) << name;

    FakeUninstallRegistry machine;
    // The spaces, quotes and NUL around the path check that detection cleans a value before using
    // it. The s suffix keeps the NUL, which a plain literal would lose.
    machine.plant(InstallScope::LocalMachine, "InstallLocation", "  \"" + elsewhere.string() + "\" \0"s);
    found = detect_mossline(traces.environment(), machine);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->install_dir, elsewhere);
    EXPECT_EQ(found->uninstaller, elsewhere / "mossline-uninstall");

    traces.set("TOBRIN_MOSSLINE_NO_REGISTRY", "1");
    FakeUninstallRegistry unread;
    unread.plant(InstallScope::CurrentUser, "InstallLocation", elsewhere.string());
    found = detect_mossline(traces.environment(), unread);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->install_dir, traces.install_dir());
    // Entries that are switched off are not even opened, which the install folder found above
    // could not prove.
    EXPECT_TRUE(unread.reads().empty());

    // Only exactly "1" switches the entries off.
    traces.set("TOBRIN_MOSSLINE_NO_REGISTRY", " 1");
    // Uses the same registry again, so the changed result can only come from the variable.
    found = detect_mossline(traces.environment(), unread);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->install_dir, elsewhere);
}

// The uninstall entry is a file any program of the user's can write: the only program
// ever offered for running is the earlier product's own uninstaller inside a
// recognised install folder, and only while nobody else could have changed it.
TEST(DetectMossline, OffersOnlyTheKnownUninstallerNobodyElseCouldHaveChanged)
{
    MosslineTraces traces;
    traces.install();
    MosslineTraces::write_program(traces.home() / "evil.sh", "touch pwned\n");
    // Points the entry at a program outside the install folder. Detection has to offer the
    // uninstaller inside the folder all the same.
    write_text(traces.user_entry(), fmt::format(R"({{"UninstallString":"{}"}})", (traces.home() / "evil.sh").string()));
    auto found = detect(traces);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->uninstaller, traces.uninstaller());

    struct Change {
        std::string_view name;
        std::function<void()> apply;
    };
    // Each row spoils one condition. Against the usual 0755, mode 0775 adds only the group's write
    // bit and 0757 only the others', so neither check can stand in for the other; 0644 takes away
    // every execute bit. The closures refer to the traces above and change the files only when
    // applied.
    const Change changes[] = {
        { "uninstaller writable by the group", [&] { fs::permissions(traces.uninstaller(), fs::perms(0775)); } },
        { "uninstaller writable by anyone", [&] { fs::permissions(traces.uninstaller(), fs::perms(0757)); } },
        { "install folder writable by others", [&] { fs::permissions(traces.install_dir(), fs::perms(0777)); } },
        { "uninstaller not executable", [&] { fs::permissions(traces.uninstaller(), fs::perms(0644)); } },
        { "uninstaller a link to another program",
          [&] {
              fs::remove(traces.uninstaller());
              fs::create_symlink(traces.home() / "evil.sh", traces.uninstaller());
          } },
        { "uninstaller a folder",
          [&] {
              fs::remove(traces.uninstaller());
              fs::create_directories(traces.uninstaller());
          } },
    };
    for (const auto& change : changes) {
        SCOPED_TRACE(change.name);
        change.apply();
        found = detect(traces);
        ASSERT_TRUE(found.has_value());
        // Refusing the uninstaller costs only the uninstaller: the install itself is still
        // reported.
        EXPECT_EQ(found->install_dir, traces.install_dir());
        EXPECT_EQ(found->uninstaller, std::nullopt);
        // Back to a trusted uninstaller for the next row.
        fs::remove_all(traces.install_dir());
        // The folder is built anew because some rows change more than the file's content: the
        // folder's own mode, or a link that writing would follow to the other program.
        traces.install();
    }

    // A relative install folder would depend on where the program happens to run.
    MosslineTraces relative;
    write_text(relative.user_entry(), R"({"InstallLocation":"Mossline"})");
    // The settings file gives detection something to find, so the check below sees a missing
    // install folder and not an empty result.
    relative.write_config("{}");
    found = detect(relative);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->install_dir, std::nullopt);
}
