/*
 * Runs check_for_updates and install_update against a local release server, and tests
 * updates_possible from its configuration alone. A typical test publishes a manifest, calls a
 * command, then compares the answer or refusal text with what is left on disk, in the server's hit
 * counts and in the restart channel. The manifest points at the package the fixture already
 * serves, and the tests count on a later publish or serve taking the place of the earlier one.
 * That lets one fixture step through several releases, but it makes the order of steps within a
 * test matter.
 */
#include "command_fixture.h"

#include "desktop/testing/update_release.h"
#include "desktop/update_manifest.h"

#include <gtest/gtest.h>

using tobrin::testing::CommandFixture;
using tobrin::testing::make_installation;
using tobrin::testing::make_tarball;
using tobrin::testing::release_layout;
using tobrin::testing::ReleaseKey;
using tobrin::testing::TempFolder;
using tobrin::testing::tree_contents;
using tobrin::testing::UpdateServer;

namespace {

constexpr std::string_view kPackagePath = "/releases/tobrin.tar.gz";
// Returned by the fake restart; the updater puts its own words in front of it, so the tests can
// recognise this text at the end of a refusal.
constexpr std::string_view kRestartFailure = "not restarted in a test";

// The commands through the real handler, the updater pointed at a release server on
// 127.0.0.1 with a key pair of this run, an installation of 0.1.0 in a temporary
// folder, and a restart that only records.
class UpdateCommands : public ::testing::Test {
protected:
    // Serves the package but no manifest, so a test has to call publish before a check can find a
    // release.
    UpdateCommands()
    {
        executable = make_installation(install / "tobrin", "old program");
        package = make_tarball(release_layout("new program"));
        auto& updates = fixture.services->updates;
        updates.config = { { server.url("/api/latest.json") }, key.public_key_line(), "passive" };
        // The version every published one is measured against: 0.2.0 is newer, while 0.1.0 and
        // 0.0.9 are not.
        updates.installation.current_version = "0.1.0";
        updates.installation.executable = executable;
        updates.installation.restart_args = std::vector<std::string> { "tobrin" };
        // Returning a text stands for a restart that failed, which lets install_update answer
        // instead of ending the process. The lambda holds `this`, so it may run only while the
        // fixture lives.
        updates.installation.restart = [this](const std::filesystem::path& program, const std::vector<std::string>&) {
            restarted.send(program);
            return std::string(kRestartFailure);
        };
        // By the usual no_proxy convention the star exempts every host, so a proxy set on the
        // machine does not come between the updater and 127.0.0.1.
        updates.installation.no_proxy = "*";
        server.serve(std::string(kPackagePath), package);
    }

    // The signature goes into the manifest unchecked, so a test can pass a wrong or empty one. The
    // address is the same for every version: the version is only what the manifest claims,
    // whatever the package holds.
    void publish(std::string_view version, std::optional<std::string> notes, std::string signature,
                 std::string platform = std::string(tobrin::desktop::update_platform_key()))
    {
        nlohmann::json manifest = {
            { "version", version },
            { "platforms",
              { { platform,
                  { { "url", server.url(std::string(kPackagePath)) }, { "signature", std::move(signature) } } } } }
        };
        // Absent notes leave the key out of the manifest altogether, rather than writing a null.
        if (notes)
            manifest["notes"] = *notes;
        server.serve("/api/latest.json", manifest.dump(), "application/json");
    }

    // Reads the disk on each call, so it shows whether an install has replaced the program since
    // the last look.
    std::string program_text() const { return tobrin::testing::read_text(executable); }

    CommandFixture fixture;
    TempFolder install;
    std::filesystem::path executable;
    std::string package;
    ReleaseKey key;
    UpdateServer server;
    // Receives the program path of each restart; an empty channel means that no restart was tried.
    tobrin::base::Channel<std::filesystem::path> restarted;
};

} // namespace

TEST_F(UpdateCommands, CheckForUpdatesAnswersWhatTheServerOffers)
{
    struct Case {
        std::string_view version;
        std::optional<std::string> notes;
        std::string_view answer;
    };
    const Case cases[] = {
        { "0.2.0", "Faster start.", R"({"available":true,"version":"0.2.0","notes":"Faster start."})" },
        { "0.2.0", std::nullopt, R"({"available":true,"version":"0.2.0","notes":null})" },
        { "0.1.0", "Same.", R"({"available":false,"version":null,"notes":null})" },
        { "0.0.9", "Older.", R"({"available":false,"version":null,"notes":null})" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        // The signature is good in every case, so the version alone decides whether a release is
        // offered.
        publish(c.version, c.notes, key.sign_base64(package));
        EXPECT_EQ(fixture.call("check_for_updates"), std::string(c.answer));
    }
    EXPECT_EQ(server.hits(std::string(kPackagePath)), 0) << "a check downloaded the package";
    EXPECT_TRUE(fixture.test.events->take_all().empty()) << "a check sent an event";
}

TEST_F(UpdateCommands, BothCommandsRefuseWithTheUpdatersText)
{
    // A release only for another platform.
    publish("0.2.0", "Notes.", key.sign_base64(package), "windows-x86_64");
    std::string no_platform = fmt::format("the update server offers no package for this platform: version 0.2.0 is "
                                          "offered for windows-x86_64, not for {}",
                                          tobrin::desktop::update_platform_key());
    EXPECT_EQ(refusal_text(fixture.call("check_for_updates")), no_platform);
    EXPECT_EQ(refusal_text(fixture.call("install_update")), no_platform);

    // No key in the configuration: nothing is asked of the server.
    fixture.services->updates.config.pubkey = "";
    for (std::string_view command : { "check_for_updates", "install_update" })
        EXPECT_EQ(refusal_text(fixture.call(command)), "the updater is not configured: no public key is configured");

    // The server is gone.
    fixture.services->updates.config = { { "http://127.0.0.1:1/api/latest.json" }, key.public_key_line(), "passive" };
    for (std::string_view command : { "check_for_updates", "install_update" }) {
        auto answer = fixture.call(command);
        ASSERT_FALSE(answer.has_value());
        EXPECT_TRUE(answer.error().message().starts_with("the update server cannot be reached: "))
            << answer.error().message();
    }
    EXPECT_EQ(program_text(), "old program");
}

TEST_F(UpdateCommands, InstallUpdateInstallsTheSignedReleaseAndRestartsIntoIt)
{
    publish("0.2.0", "Notes.", key.sign_base64(package));
    // A restart that returns is the only way this command answers at all.
    EXPECT_EQ(refusal_text(fixture.call("install_update")),
              fmt::format("the update was installed, but the program could not restart: {}", kRestartFailure));
    // The text comes from inside the package, so this shows that it was unpacked over the old
    // program and not just downloaded.
    EXPECT_EQ(program_text(), "new program");
    // The path is sent from within the install call, so it is already waiting here and try_receive
    // needs no time limit.
    EXPECT_EQ(restarted.try_receive(), executable);
    EXPECT_TRUE(fixture.test.events->take_all().empty()) << "the download's progress reached the page";
}

TEST_F(UpdateCommands, InstallUpdateRefusesAndLeavesTheInstallationAsItWas)
{
    // A snapshot of the folder, not just of the program, so that stray files left by a refused
    // install show up too.
    auto before = tree_contents(install.path());
    ReleaseKey forger;
    struct Case {
        std::string_view name;
        std::string_view version;
        std::string signature;
        std::string_view refusal;
    };
    // Each case has one thing wrong. The first is properly signed but no newer than 0.1.0; the
    // second is signed with the right key over different bytes, so only the comparison with the
    // package can reject it.
    const Case cases[] = {
        { "nothing newer", "0.1.0", key.sign_base64(package), "no update available" },
        { "forged signature", "0.2.0", key.sign_base64("other bytes"),
          "the update package's signature does not verify: the package does not match its signature" },
        { "no signature", "0.2.0", "", "the update package's signature does not verify: the package has no signature" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        publish(c.version, std::nullopt, c.signature);
        EXPECT_EQ(refusal_text(fixture.call("install_update")), c.refusal);
        EXPECT_EQ(tree_contents(install.path()), before);
    }

    // Signed by a key that is not the configured one.
    publish("0.2.0", std::nullopt, forger.sign_base64(package));
    auto foreign = fixture.call("install_update");
    ASSERT_FALSE(foreign.has_value());
    // Only the start is compared, because the text goes on to name the signing key, and that key
    // is made anew in each run.
    EXPECT_TRUE(
        foreign.error().message().starts_with("the update package's signature does not verify: signed with key "))
        << foreign.error().message();

    // A download cut off half-way.
    publish("0.2.0", std::nullopt, key.sign_base64(package));
    // The signature matches the full package, so the broken transfer is the only reason to refuse.
    // This step comes last because the package path no longer delivers a whole file afterwards.
    server.serve_cut_off(std::string(kPackagePath), package, package.size() / 2);
    auto cut = fixture.call("install_update");
    ASSERT_FALSE(cut.has_value());
    EXPECT_TRUE(cut.error().message().starts_with("the update package could not be downloaded: "))
        << cut.error().message();

    EXPECT_EQ(tree_contents(install.path()), before);
    EXPECT_FALSE(restarted.try_receive().has_value());
}

TEST_F(UpdateCommands, APortableInstallationIsNeverUpdatedButStillChecks)
{
    publish("0.2.0", "Notes.", key.sign_base64(package));
    // install_update looks only at whether this is set, and does so before it builds an updater.
    fixture.services->portable_dir = install / "tobrin/bin/data";
    EXPECT_EQ(refusal_text(fixture.call("install_update")), "portable version: download the new zip from the website");
    // Has to be checked before the next call, which does fetch the manifest.
    EXPECT_EQ(server.hits("/api/latest.json"), 0) << "the server was asked";
    EXPECT_EQ(fixture.call("check_for_updates"),
              std::string(R"({"available":true,"version":"0.2.0","notes":"Notes."})"));
    EXPECT_EQ(program_text(), "old program");
}

TEST_F(UpdateCommands, TwoInstallsAtOnceInstallOneAtATime)
{
    publish("0.2.0", std::nullopt, key.sign_base64(package));
    // Replaces the plain package from the constructor with one that is held back until open_gate,
    // keeping the first install in the middle of its download.
    server.serve_gated(std::string(kPackagePath), package);
    auto first = fixture.call_async("install_update");
    // Without this wait the second call could start first, and which of the two is refused would
    // be down to chance.
    ASSERT_TRUE(server.wait_for_gated_request()) << "the first download never started";
    // The second call must be refused at once and not queued: the gate is still shut, so waiting
    // for the first would hang the test. Each call builds its own updater, so the exclusion has to
    // hold between separate updaters.
    EXPECT_EQ(refusal_text(fixture.call("install_update")), "another update is being installed");
    server.open_gate();
    // The limit turns an install that never finishes into a failed assertion.
    auto answer = first->receive_for(std::chrono::seconds(30));
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(refusal_text(*answer),
              fmt::format("the update was installed, but the program could not restart: {}", kRestartFailure));
    EXPECT_EQ(program_text(), "new program");
}

TEST_F(UpdateCommands, OnlyTheMainWindowMayCallThem)
{
    // A valid newer release is on offer, so the refusals below cannot come from having nothing to
    // install.
    publish("0.2.0", std::nullopt, key.sign_base64(package));
    for (std::string_view command : { "check_for_updates", "install_update" }) {
        auto answer = fixture.call(command, nlohmann::json::object(), "overlay", tobrin::testing::kPillPage);
        EXPECT_FALSE(answer.has_value()) << command;
    }
    // Both calls were turned away before any updater work began.
    EXPECT_EQ(server.hits("/api/latest.json"), 0);
    EXPECT_EQ(program_text(), "old program");
}

TEST(UpdatesPossible, NeedsAnAddressToAskAndAKeyThatReads)
{
    ReleaseKey key;
    struct Case {
        std::string_view name;
        std::vector<std::string> endpoints;
        std::string pubkey;
        bool possible;
    };
    // None of these addresses is contacted. One must be non-empty after trimming, and the key must
    // parse: " " is passed over for the address after it, while "" and " \t" leave nothing to ask
    // even with a good key.
    const Case cases[] = {
        { "a build with both", { "https://updates.example.org/latest.json" }, key.public_key_line(), true },
        { "the key as its whole file", { "https://updates.example.org/latest.json" }, key.public_key_file(), true },
        { "a later address when the first is blank",
          { " ", "https://updates.example.org/latest.json" },
          key.public_key_line(),
          true },
        // The shipped default: an address, but no key to trust a release with.
        { "no key", { "https://updates.example.org/latest.json" }, "", false },
        { "a key that does not read", { "https://updates.example.org/latest.json" }, "not a key", false },
        { "no address", {}, key.public_key_line(), false },
        { "only blank addresses", { "", " \t" }, key.public_key_line(), false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tobrin::desktop::UpdaterConfig config { c.endpoints, c.pubkey, "passive" };
        EXPECT_EQ(tobrin::app::commands::updates_possible(config), c.possible);
    }
}
