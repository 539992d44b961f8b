/*
 * Runs the updater against a local HTTP server and a small installation on disk. A test publishes
 * a manifest, check() compares the offered version with the running 0.1.0 and picks this
 * platform's package, and download_and_install() refuses an unsuitable installation or signed
 * comment before it fetches, verifies, unpacks and swaps. Tests then compare the folder with a
 * snapshot taken at the start and ask the server how often the package was requested. The last
 * test forks instead, to see which environment a restarted program receives.
 */
#include "desktop/updater.h"

#include "child_process.h"

#include "desktop/testing/update_release.h"
#include "desktop/update_manifest.h"
#include "tobrin-base/own_environment.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <future>
#include <set>
#include <unistd.h>

using namespace tobrin::desktop;
using tobrin::desktop::testing::ChildOutcome;
using tobrin::desktop::testing::run_in_child;
using tobrin::testing::make_installation;
using tobrin::testing::make_tarball;
using tobrin::testing::release_comment;
using tobrin::testing::release_layout;
using tobrin::testing::ReleaseKey;
using tobrin::testing::TarMember;
using tobrin::testing::TempFolder;
using tobrin::testing::tree_contents;
using tobrin::testing::UpdateServer;

namespace {

// Used for the manifest's url, for serving the package and for counting requests, so a hit count
// of 0 means that the offered package was not fetched.
constexpr std::string_view kPackagePath = "/releases/tobrin-0.2.0.tar.gz";

// Everything under `folder`, itself included, now belongs to the unprivileged user.
std::expected<void, std::string> give_tree_to_other_user(const std::filesystem::path& folder)
{
    using tobrin::desktop::testing::kOtherGroup;
    using tobrin::desktop::testing::kOtherUser;
    // lchown changes a link itself, where chown would follow it and change its target. The
    // installed layout contains links, and each of them is visited below.
    auto give = [](const std::filesystem::path& path) -> std::expected<void, std::string> {
        if (::lchown(path.c_str(), kOtherUser, kOtherGroup) != 0)
            return std::unexpected("cannot hand " + path.string() + " to another user: " + std::strerror(errno));
        return {};
    };
    // The iterator below does not yield the folder it starts from, so that one is handed over
    // first. By default it does not descend through linked folders either, so share/tobrin/runtime
    // is changed as a link and the files of lib/tobrin are reached by their real path.
    if (auto given = give(folder); !given)
        return given;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        if (auto given = give(entry.path()); !given)
            return given;
    return {};
}

// A release server on 127.0.0.1, a key pair of this run, and an installation of
// version 0.1.0 in a temporary folder whose restarts are only recorded.
class UpdaterFixture : public ::testing::Test {
protected:
    UpdaterFixture()
    {
        executable = make_installation(base / "tobrin", "old program");
        // Taken after the installation is made and from `base`, one level above it, so that a
        // download or a staging folder left beside the installation shows up as a difference.
        before = tree_contents(base.path());
        package = make_tarball(release_layout("new program"));
    }

    // The manifest of one release: {version, notes, platforms: {platform: package}}.
    void publish(std::string_view version, std::string signature, std::optional<std::string> notes = "Faster.",
                 std::string platform = std::string(update_platform_key()))
    {
        // In this JSON library a brace list of pairs that each start with a string becomes an
        // object, so the depth of the braces matters: the innermost pairs form the package, the
        // pair around them makes `platform` its key.
        nlohmann::json manifest = {
            { "version", version },
            { "pub_date", "2025-01-31T12:00:00Z" },
            { "platforms",
              { { platform,
                  { { "url", server.url(std::string(kPackagePath)) }, { "signature", std::move(signature) } } } } }
        };
        if (notes)
            manifest["notes"] = *notes;
        // Tests that loop over cases publish again and again at this one path and count on the
        // latest answer taking the place of the one before.
        server.serve("/api/latest.json", manifest.dump(), "application/json");
    }

    void publish_signed(std::string_view version = "0.2.0")
    {
        // Signed with the default comment, which has to fit an offer of 0.2.0 for this platform,
        // since a package whose comment names another release is refused. To offer a different
        // version for installing, pass a matching comment to sign_base64 and publish by hand.
        publish(version, key.sign_base64(package));
        server.serve(std::string(kPackagePath), package);
    }

    // Describes the running program afresh on each call. The version stays 0.1.0 whatever is on
    // disk, so a test can install 0.2.0 several times and still be offered it as newer.
    UpdaterInstallation installation()
    {
        UpdaterInstallation result;
        result.current_version = "0.1.0";
        result.executable = executable;
        result.restart_args = std::vector<std::string> { "tobrin", "--start-hidden" };
        // Stands in for the real restart, which would replace the test process. The returned text
        // is the reason for the failure that restart() reports. The callback keeps a pointer to
        // the fixture, so an updater built from this must not outlive the test.
        result.restart = [this](const std::filesystem::path& program, const std::vector<std::string>& args) {
            restarts.push_back(program.string() + " " + args.at(1));
            return std::string("not restarted in a test");
        };
        // By the usual no_proxy convention "*" exempts all hosts, so a proxy set in the tester's
        // environment does not come between the updater and 127.0.0.1.
        result.no_proxy = "*";
        return result;
    }

    // Builds a new updater on each call. Tests that need two of them get separate objects, so
    // whatever keeps two installs apart has to live outside the updater.
    Updater updater()
    {
        auto built = Updater::build({ { server.url("/api/latest.json") }, key.public_key_line(), "passive" },
                                    installation());
        EXPECT_TRUE(built.has_value()) << built.error().message();
        return std::move(*built);
    }

    // The result of check() has two layers: the outer one fails when the server or manifest is
    // unusable, the inner one is empty when nothing newer is offered. Both must hold before **
    // reads the update. The temporary updater is gone after that statement, so the returned update
    // has to carry all it needs to install.
    Update found_update()
    {
        auto found = updater().check();
        EXPECT_TRUE(found.has_value()) << found.error().message();
        EXPECT_TRUE(found.has_value() && found->has_value()) << "no update found";
        return std::move(**found);
    }

    // Nothing was installed: the installation as it was, nothing left beside it, no
    // restart.
    void expect_nothing_installed()
    {
        // A test that alters the installation itself must take `before` again, or its own change
        // counts as a difference.
        EXPECT_EQ(tree_contents(base.path()), before);
        EXPECT_TRUE(restarts.empty());
    }

    // Finds the update here, then tries to install it in a child set up by `prepare`
    // (another identity, a mount table of its own), which reports the outcome.
    ChildOutcome install_in_child(const std::function<std::expected<void, std::string>()>& prepare)
    {
        // Found before the child is set up, so the manifest request runs with the ordinary
        // identity and mounts, and a failure to find the update is reported by this process.
        Update update = found_update();
        return run_in_child([&]() -> std::expected<std::string, std::string> {
            // A setup that fails is returned as an error and not as text, which keeps it apart
            // from a refusal by the updater.
            if (auto ready = prepare(); !ready)
                return std::unexpected(ready.error());
            auto installed = update.download_and_install();
            if (installed)
                return "installed";
            // Objects of the child are out of the parent's reach, so kind and message travel as
            // one text, the kind as a number: "kind|message". expect_refused_as_unchangeable
            // builds the same form to compare with.
            return fmt::format("{}|{}", static_cast<int>(installed.error().kind()), installed.error().message());
        });
    }

    // Call this as the last step of a test: a skip or a failed assertion returns from this
    // function, not from its caller.
    void expect_refused_as_unchangeable(const ChildOutcome& outcome, std::string_view reason)
    {
        if (outcome.kind == ChildOutcome::Kind::Unavailable)
            GTEST_SKIP() << outcome.text;
        ASSERT_EQ(outcome.kind, ChildOutcome::Kind::Done) << outcome.text;
        // The message names `base` and not the installation below it. Swapping two folders changes
        // entries of the folder that holds them, so that is the one that must be writable.
        EXPECT_EQ(outcome.text,
                  fmt::format("{}|this installation cannot be updated in place: {} cannot be changed by this user ({})",
                              static_cast<int>(UpdateErrorKind::NotUpdatable), base.path().string(), reason));
        // The refusal has to come before the download, not after a package was fetched in vain.
        EXPECT_EQ(server.hits(std::string(kPackagePath)), 0);
        expect_nothing_installed();
    }

    TempFolder base;
    std::filesystem::path executable;
    // Relative path to file text, or to "-> target" for a link.
    std::map<std::string, std::string> before;
    std::string package;
    ReleaseKey key;
    UpdateServer server;
    // One entry per restart asked for: the program's path, a space and its first option.
    std::vector<std::string> restarts;
};

} // namespace

TEST_F(UpdaterFixture, InstallsASignedReleaseBesideTheOldOneAndRestartsIntoIt)
{
    publish_signed();
    Update update = found_update();
    EXPECT_EQ(update.version(), "0.2.0");
    EXPECT_EQ(update.current_version(), "0.1.0");
    EXPECT_EQ(update.notes(), "Faster.");
    EXPECT_EQ(update.pub_date(), "2025-01-31T12:00:00Z");

    std::uint64_t chunk_total = 0;
    std::uint64_t last_received = 0;
    // A set keeps one entry for as long as each piece announces the same total. A length that
    // changed or went missing between pieces would add a second entry and fail the comparison
    // below.
    std::set<std::optional<std::uint64_t>> totals;
    int finished = 0;
    auto installed = update.download_and_install(
        [&](std::size_t length, std::uint64_t received, std::optional<std::uint64_t> total) {
            EXPECT_EQ(finished, 0) << "a piece after the end";
            chunk_total += length;
            last_received = received;
            totals.insert(total);
        },
        [&] { ++finished; });
    ASSERT_TRUE(installed.has_value()) << installed.error().message();
    // The lengths of the pieces must add up to the package, and the running count given with the
    // last piece must reach the same number. Together they show that no piece is skipped or
    // reported twice.
    EXPECT_EQ(chunk_total, package.size());
    EXPECT_EQ(last_received, package.size());
    EXPECT_EQ(totals, std::set<std::optional<std::uint64_t>> { package.size() }) << "the announced length";
    EXPECT_EQ(finished, 1);

    // The new layout in the installation's place, and nothing else beside it: the old
    // version and the download are gone.
    auto after = tree_contents(base.path());
    EXPECT_EQ(after["tobrin/bin/tobrin"], "new program");
    EXPECT_EQ(after["tobrin/lib/tobrin/libonnxruntime.so"], "-> libonnxruntime.so.1");
    for (const auto& entry : std::filesystem::directory_iterator(base.path())) {
        EXPECT_EQ(entry.path().filename(), "tobrin");
    }

    // restart() returns an error and not a result, because coming back at all means that the
    // program was not replaced. Here the recording callback always comes back, so its text ends
    // the message.
    UpdateError restarted = updater().restart();
    EXPECT_EQ(restarted.kind(), UpdateErrorKind::Restart);
    EXPECT_EQ(restarted.message(),
              "the update was installed, but the program could not restart: not restarted in a test");
    EXPECT_EQ(restarts, std::vector<std::string> { executable.string() + " --start-hidden" });
}

TEST_F(UpdaterFixture, TakesThePublicKeyAndSignatureInEachFormReleaseToolsWrite)
{
    server.serve(std::string(kPackagePath), package);
    // Three forms of the key times two of the signature make six installs into the same folder.
    for (auto pubkey :
         { key.public_key_line(), key.public_key_file(), tobrin::testing::to_base64(key.public_key_file()) })
        for (auto signature : { key.sign(package), key.sign_base64(package) }) {
            publish("0.2.0", signature);
            auto built = Updater::build({ { server.url("/api/latest.json") }, pubkey, "passive" }, installation());
            ASSERT_TRUE(built.has_value()) << built.error().message();
            auto found = built->check();
            ASSERT_TRUE(found.has_value() && found->has_value());
            // The same version each time: the first install swaps it in, later ones
            // swap the same package in again.
            auto installed = (*found)->download_and_install();
            EXPECT_TRUE(installed.has_value()) << installed.error().message();
        }
}

TEST_F(UpdaterFixture, FindsNothingWhenTheOfferedVersionIsNotNewer)
{
    // Equal counts as not newer, and so does a pre-release of the running version: 0.1.0-rc.1
    // ranks below 0.1.0. "v0.1.0+rebuild" is equal to it once the "v" and the build part are left
    // out.
    for (std::string_view offered : { "0.1.0", "0.0.9", "0.1.0-rc.1", "v0.1.0+rebuild" }) {
        SCOPED_TRACE(offered);
        publish(offered, key.sign_base64(package));
        auto found = updater().check();
        ASSERT_TRUE(found.has_value()) << found.error().message();
        // Nothing newer is a normal answer, an empty inner value and not an error.
        EXPECT_FALSE(found->has_value());
    }
    EXPECT_EQ(server.hits(std::string(kPackagePath)), 0);
}

TEST_F(UpdaterFixture, RefusesAReleaseOnlyForOtherPlatforms)
{
    // A newer version without a package for this platform is an error, unlike an older version, so
    // the user can be told which platforms are served.
    publish("0.2.0", key.sign_base64(package), "Faster.", "windows-x86_64");
    auto found = updater().check();
    ASSERT_FALSE(found.has_value());
    EXPECT_EQ(found.error().kind(), UpdateErrorKind::NoPlatform);
    EXPECT_EQ(found.error().message(),
              fmt::format("the update server offers no package for this platform: version 0.2.0 is offered for "
                          "windows-x86_64, not for {}",
                          update_platform_key()));
}

// Each row a package that must not be installed, found at the install step; the
// installation stays as it was and nothing is left beside it.
TEST_F(UpdaterFixture, RefusesAPackageThatIsNotTheSignedRelease)
{
    ReleaseKey other_key;
    std::string forged_comment = key.sign(package);
    // Replaces the 10 characters "timestamp:" with the same text and a 9, which puts one digit in
    // front of the number. The signature over the package still fits, so the refusal must come
    // from the second signature, the one that covers the comment.
    forged_comment.replace(forged_comment.find("timestamp:"), 10, "timestamp:9");
    // This package and the next are signed correctly in the table. They show that a valid
    // signature does not stand in for the checks on member names and layout. The first member here
    // is acceptable, so one bad name has to be enough to refuse the whole package.
    std::string hostile = make_tarball(
        { { "bin/tobrin", "evil", TarMember::Type::File, "", 0755 }, { "/tmp/tobrin-update-escape", "evil" } });
    std::string incomplete = make_tarball({ { "share/tobrin/readme", "no program" } });

    struct Case {
        std::string_view name;
        std::string served;    // what the server sends
        std::string signature; // what the manifest says
        UpdateErrorKind kind;
        std::string_view text;
    };
    // Where the text is empty, the kind alone is compared.
    const Case cases[] = {
        { "signed with another key", package, other_key.sign_base64(package), UpdateErrorKind::BadSignature, "" },
        { "forged: the right key's signature of other bytes", package, key.sign_base64(package + "x"),
          UpdateErrorKind::BadSignature,
          "the update package's signature does not verify: the package does not match its signature" },
        { "changed trusted comment", package, forged_comment, UpdateErrorKind::BadSignature,
          "the update package's signature does not verify: the trusted comment does not match its signature" },
        { "no signature", package, "", UpdateErrorKind::BadSignature,
          "the update package's signature does not verify: the package has no signature" },
        { "garbled signature", package, "not a signature", UpdateErrorKind::BadSignature,
          "the update package's signature does not verify: the signature is not in minisign's format" },
        { "package swapped on the server", make_tarball(release_layout("other program")), key.sign_base64(package),
          UpdateErrorKind::BadSignature, "" },
        { "signed but hostile", hostile, key.sign_base64(hostile), UpdateErrorKind::BadPackage,
          "the update package is not a safe package of this program: unsafe member name /tmp/tobrin-update-escape" },
        { "signed but without the program", incomplete, key.sign_base64(incomplete), UpdateErrorKind::BadPackage,
          "the update package is not a safe package of this program: it does not hold the installed layout with "
          "bin/tobrin alone" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        publish("0.2.0", c.signature);
        server.serve(std::string(kPackagePath), c.served);
        // The update is looked up again for each row, because it takes its signature from the
        // manifest published just before. All rows get past check(); the refusal belongs to the
        // install step.
        auto installed = found_update().download_and_install();
        ASSERT_FALSE(installed.has_value());
        EXPECT_EQ(installed.error().kind(), c.kind) << installed.error().message();
        if (!c.text.empty()) {
            EXPECT_EQ(installed.error().message(), c.text);
        }
        expect_nothing_installed();
        EXPECT_FALSE(std::filesystem::exists("/tmp/tobrin-update-escape"));
    }
}

// The manifest's version is the server's word and the package's signature covers its
// bytes only: what binds the two is the signed comment. Each row a validly signed
// package the comment does not tie to the offer; each is refused before it is fetched.
TEST_F(UpdaterFixture, RefusesAPackageSignedAsAnotherRelease)
{
    // One package serves all rows and is signed with the right key each time, so the comment is
    // the one thing that can cause the refusal.
    std::string old_package = make_tarball(release_layout("old release"));
    struct Case {
        std::string_view name;
        std::string_view offered;
        std::string comment;
        std::string text;
    };
    // In the last row the second version field matches the offer and the first does not. Refusing
    // the repetition means that the outcome does not depend on which of the two a reader takes.
    const Case cases[] = {
        { "an old release offered under a new number", "0.3.0", release_comment("0.1.5"),
          "the update package's signature does not verify: the package is signed as version 0.1.5, not as the "
          "offered 0.3.0" },
        { "the running release offered under a new number", "0.3.0", release_comment("0.1.0"),
          "the update package's signature does not verify: the package is signed as version 0.1.0, not as the "
          "offered 0.3.0" },
        { "a release for another platform", "0.2.0", release_comment("0.2.0", "linux-riscv64"),
          "the update package's signature does not verify: the package is signed for linux-riscv64, not for "
              + std::string(update_platform_key()) },
        { "a comment that names no release", "0.2.0", "timestamp:1700000000\tfile:tobrin-0.2.0.tar.gz",
          "the update package's signature does not verify: the signed comment names no version" },
        { "a comment that names no platform", "0.2.0", "timestamp:1700000000\tversion:0.2.0",
          "the update package's signature does not verify: the signed comment names no platform" },
        { "a comment that names two versions", "0.3.0", release_comment("0.1.5") + "\tversion:0.3.0",
          "the update package's signature does not verify: the signed comment names the version twice" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        publish(c.offered, key.sign_base64(old_package, c.comment));
        server.serve(std::string(kPackagePath), old_package);
        auto installed = found_update().download_and_install();
        ASSERT_FALSE(installed.has_value());
        EXPECT_EQ(installed.error().message(), c.text);
        expect_nothing_installed();
    }
    // The server counts over the whole test, so this one check after the loop covers all rows.
    EXPECT_EQ(server.hits(std::string(kPackagePath)), 0) << "a refused package was downloaded";
}

TEST_F(UpdaterFixture, InstallsAReleaseWhoseSignedVersionIsTheOfferedOneAsWritten)
{
    // "v0.2.0" and "0.2.0+build.7" are the same version as "0.2.0"; the comment's
    // fields may be apart by spaces as well as tabs.
    const std::pair<std::string_view, std::string> cases[] = {
        { "v0.2.0", release_comment("0.2.0") },
        { "0.2.0", "timestamp:1700000000 file:x version:0.2.0+build.7 platform:" + std::string(update_platform_key()) },
    };
    for (const auto& [offered, comment] : cases) {
        SCOPED_TRACE(comment);
        // The comment is passed in at signing because the signature covers it; adding it to a
        // finished signature would be refused as a changed comment.
        publish(offered, key.sign_base64(package, comment));
        server.serve(std::string(kPackagePath), package);
        auto installed = found_update().download_and_install();
        ASSERT_TRUE(installed.has_value()) << installed.error().message();
        EXPECT_EQ(tree_contents(base.path())["tobrin/bin/tobrin"], "new program");
    }
}

TEST_F(UpdaterFixture, RefusesADownloadThatIsCutOffOrMissing)
{
    publish("0.2.0", key.sign_base64(package));
    // The manifest carries the signature of the whole package while half of it arrives. The kind
    // expected below is Download and not BadSignature, so the missing bytes must be noticed before
    // the signature is judged.
    server.serve_cut_off(std::string(kPackagePath), package, package.size() / 2);
    int finished = 0;
    // The empty first argument shows that progress reports can be left out while the end is still
    // observed.
    auto cut = found_update().download_and_install({}, [&] { ++finished; });
    ASSERT_FALSE(cut.has_value());
    EXPECT_EQ(cut.error().kind(), UpdateErrorKind::Download) << cut.error().message();
    EXPECT_EQ(finished, 0) << "a cut-off download was reported complete";
    expect_nothing_installed();

    // The body "gone" must not be taken for a package: any content that comes with a 404 is
    // dropped and the status decides.
    server.serve(std::string(kPackagePath), "gone", "text/plain", 404);
    auto missing = found_update().download_and_install();
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().message(),
              "the update package could not be downloaded: the server did not answer HTTP 200");
    expect_nothing_installed();
}

TEST_F(UpdaterFixture, InstallsOneUpdateAtATime)
{
    publish("0.2.0", key.sign_base64(package));
    server.serve_gated(std::string(kPackagePath), package);
    Update first_update = found_update();
    // The async policy forces a thread; a deferred task would not start before get(), and the wait
    // below would see no request. The lambda refers to `first_update`, which is declared earlier
    // and so outlives the future, whose destructor waits for the task.
    auto first = std::async(std::launch::async, [&] { return first_update.download_and_install(); });
    ASSERT_TRUE(server.wait_for_gated_request()) << "the first download never started";

    // A second updater, as a second call of the command builds one.
    auto second = found_update().download_and_install();
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error().message(), "another update is being installed");
    // The single request is the first install's, still held by the server.
    EXPECT_EQ(server.hits(std::string(kPackagePath)), 1) << "the second install downloaded";

    // Must come before get(), which waits for the download that the gate is holding back.
    server.open_gate();
    auto done = first.get();
    ASSERT_TRUE(done.has_value()) << done.error().message();
    EXPECT_EQ(tree_contents(base.path())["tobrin/bin/tobrin"], "new program");
}

TEST_F(UpdaterFixture, RefusesAnInstallationThatIsNotAFolderOfItsOwnBeforeDownloading)
{
    publish_signed();
    tobrin::testing::write_text(base / "tobrin/include/other.h", "another package's file");
    // The added file belongs to the starting state of this test, so the snapshot is taken again;
    // otherwise it would count as something the updater left.
    before = tree_contents(base.path());
    // check() still finds the update, since the layout of the installation is looked at when
    // installing.
    auto installed = found_update().download_and_install();
    ASSERT_FALSE(installed.has_value());
    EXPECT_EQ(installed.error().kind(), UpdateErrorKind::NotUpdatable);
    EXPECT_EQ(server.hits(std::string(kPackagePath)), 0);
    expect_nothing_installed();
}

// An installation that cannot be changed is refused before any download, naming
// the folder and the reason.
TEST_F(UpdaterFixture, RefusesAnInstallationThisUserCannotChange)
{
    publish_signed();
    // Mode 0555 takes away the right to add, remove or rename entries in `base`. The files of the
    // installation keep their own modes, yet swapping the folder is no longer possible.
    std::filesystem::permissions(base.path(), std::filesystem::perms(0555));
    // Root's rights pass every permission: as root the attempt is made by an
    // unprivileged user whose installation it is, the case of an ordinary user's run.
    auto outcome = install_in_child([&]() -> std::expected<void, std::string> {
        if (::geteuid() != 0)
            return {};
        // Ownership is handed over first, while the child still has root's rights; after the
        // change of identity it could no longer give files away.
        if (auto given = give_tree_to_other_user(base.path()); !given)
            return given;
        return tobrin::desktop::testing::become_other_user();
    });
    // Put back before the checks, because an assertion may leave the test there and the temporary
    // folder could then not be emptied by an ordinary user.
    std::filesystem::permissions(base.path(), std::filesystem::perms(0755));
    expect_refused_as_unchangeable(outcome, "Permission denied");
}

// Permissions allow it, the file system does not, not even for root.
TEST_F(UpdaterFixture, RefusesAnInstallationOnAReadOnlyFileSystem)
{
    publish_signed();
    // The mount is made in the child, in a mount table of its own, so this process still sees
    // `base` as writable and has nothing to unmount.
    auto outcome = install_in_child([&] { return tobrin::desktop::testing::mount_read_only(base.path()); });
    expect_refused_as_unchangeable(outcome, "Read-only file system");
}

TEST_F(UpdaterFixture, ReportsAServerItCannotUseAndTriesTheNextEndpoint)
{
    server.serve("/broken.json", "{\"version\":", "application/json");
    server.serve("/failing.json", "oops", "text/plain", 500);
    publish_signed();

    struct Case {
        std::vector<std::string> endpoints;
        std::optional<UpdateErrorKind> failure;
    };
    // A row without a failure expects an update. The last one lists a server answering 500 before
    // a working one, so an endpoint that fails must lead to the next and its error must not
    // surface. The row with port 1 relies on nothing listening there.
    const Case cases[] = {
        { { server.url("/failing.json") }, UpdateErrorKind::Network },
        { { server.url("/broken.json") }, UpdateErrorKind::BadManifest },
        { { "http://127.0.0.1:1/api/latest.json" }, UpdateErrorKind::Network },
        { { server.url("/failing.json"), server.url("/api/latest.json") }, std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.endpoints.front());
        auto built = Updater::build({ c.endpoints, key.public_key_line(), "passive" }, installation());
        ASSERT_TRUE(built.has_value());
        auto found = built->check();
        // Both sides are true only for a row that expects success, so an unexpected update fails
        // here just as an unexpected error does.
        EXPECT_EQ(found.has_value(), !c.failure.has_value());
        if (!found && c.failure) {
            EXPECT_EQ(found.error().kind(), *c.failure) << found.error().message();
        }
        if (found) {
            EXPECT_TRUE(found->has_value());
        }
    }
    // These three fail in build(), before any request is made. "RWQ=" is not empty and is still
    // refused, so the key is parsed when the updater is built and not at the first install.
    EXPECT_EQ(Updater::build({ {}, key.public_key_line(), "passive" }, installation()).error().message(),
              "the updater is not configured: no update server is configured");
    EXPECT_EQ(Updater::build({ { server.url("/api/latest.json") }, "", "passive" }, installation()).error().message(),
              "the updater is not configured: no public key is configured");
    EXPECT_EQ(Updater::build({ { server.url("/api/latest.json") }, "RWQ=", "passive" }, installation()).error().kind(),
              UpdateErrorKind::NotConfigured);
}

// The new program after an update starts in the environment the user gave the old
// one: a variable the old run set for its own drawing would otherwise count as the
// user's in the new run, which then passes it on to every program it starts.
TEST(RestartInstalledProgram, StartsTheNewRunInTheUsersEnvironment)
{
    TempFolder folder;
    auto program = folder / "bin" / "tobrin";
    auto record = folder / "environment.txt";
    // A shell script takes the program's place and writes the environment it was started with to a
    // file, where the parent can read it after the child has ended. The path is quoted because a
    // temporary folder may contain spaces.
    tobrin::testing::write_text(program, "#!/bin/sh\nenv > '" + record.string() + "'\n");
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);

    // fork copies unwritten stdio buffers; emptying them first keeps pending test output from
    // being printed twice.
    std::fflush(nullptr);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::unsetenv("TOBRIN_RESTART_TEST_OWN");
        ::setenv("TOBRIN_RESTART_TEST_USERS", "theirs", 1);
        // The test's other variable is set with plain setenv and so counts as the user's. This
        // call also records that the value is the program's own, and that record is what lets the
        // restart leave it out. The name is unset beforehand so that no value of the user's is
        // there to be kept.
        tobrin::base::set_own_variable("TOBRIN_RESTART_TEST_OWN", "ours");
        // On success this does not return, as the process becomes the script. The 127 after it
        // marks a return, and _exit ends the child without running the rest of the test program a
        // second time.
        restart_installed_program(program, { program.string(), "--start-hidden" });
        ::_exit(127);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Status 0 can come from the script alone, since a restart that returned would give 127. The
    // file is read only after this, when the script has finished writing.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // The added line break lets the search below match whole lines, the very first one included.
    std::string environment = "\n" + tobrin::testing::read_text(record);
    EXPECT_NE(environment.find("\nTOBRIN_RESTART_TEST_USERS=theirs\n"), std::string::npos) << environment;
    // Searches for the bare name, so the variable must be absent and not merely empty or changed.
    EXPECT_EQ(environment.find("TOBRIN_RESTART_TEST_OWN"), std::string::npos) << environment;
}
