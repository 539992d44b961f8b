// The import end to end against the real keyring of the test desktop
// (scripts/with-desktop): keys sealed under the user's key in the keyring, opened and
// stored as Tobrin's API keys in the same keyring.

#include "app/mossline/import_run.h"
#include "mossline_harness.h"
#include "platform/testing/locked_keyring.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace tobrin::app;
using tobrin::testing::FakeMosslineHost;
using tobrin::testing::MosslineTraces;
using tobrin::testing::TestCore;

namespace {

constexpr std::string_view kProviders[] = { "gemini", "anthropic", "openai" };

class MosslineKeyringImport : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr)
            GTEST_SKIP() << "needs the D-Bus of the test desktop";
        forget_keys();
    }
    void TearDown() override
    {
        if (std::getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr)
            forget_keys();
    }
    static void forget_keys()
    {
        for (auto provider : kProviders)
            (void)tobrin::cloud::delete_stored_api_key(provider);
        (void)tobrin::platform::system_credential_store()->delete_secret(tobrin::platform::data_protection_key_id());
    }

    MosslinePlatform platform()
    {
        return MosslinePlatform {
            .environment = traces.environment(),
            .registry = mossline_uninstall_registry,
            .protection = protection,
            .custom_data_folder = [] { return false; },
            .run_process = tobrin::platform::run_process,
        };
    }

    // The earlier product's files with two keys sealed in this keyring and one plain.
    void leave_traces()
    {
        auto config = tobrin::testing::full_config(tobrin::testing::sealed_key(*protection, "sk-gemini-real"),
                                                   tobrin::testing::sealed_key(*protection, "sk-ant-real"),
                                                   "sk-openai-real");
        traces.write_config(config.dump(2));
        traces.write_history(nlohmann::json { { "entries", tobrin::testing::history_entries(1000) } }.dump());
        traces.install();
    }

    std::optional<std::string> key(std::string_view provider)
    {
        auto loaded = tobrin::cloud::load_api_key(provider);
        EXPECT_TRUE(loaded.has_value()) << loaded.error().message();
        return loaded ? *loaded : std::nullopt;
    }

    MosslineTraces traces;
    TestCore test;
    std::shared_ptr<FakeMosslineHost> host = std::make_shared<FakeMosslineHost>(*test.core);
    std::shared_ptr<tobrin::platform::DataProtection> protection = tobrin::platform::keyring_data_protection(
        tobrin::platform::system_credential_store());
};

} // namespace

TEST_F(MosslineKeyringImport, ImportsSealedKeysIntoTheKeyringOnce)
{
    leave_traces();
    EXPECT_EQ(run_mossline_import(*test.core, *host, platform()), ImportOutcome::Complete);
    EXPECT_EQ(key("gemini"), "sk-gemini-real");
    EXPECT_EQ(key("anthropic"), "sk-ant-real");
    EXPECT_EQ(key("openai"), "sk-openai-real");
    auto page = test.core->history().list_entries({ .limit = 1 });
    ASSERT_TRUE(page.has_value());
    EXPECT_EQ(page->total, 1000);
    EXPECT_EQ(test.core->mossline_import().keys_imported, 3u);

    // The user changes a key in Tobrin; a later start imports nothing again.
    ASSERT_TRUE(tobrin::cloud::store_api_key("gemini", "sk-gemini-mine").has_value());
    EXPECT_EQ(run_mossline_import(*test.core, *host, platform()), ImportOutcome::Complete);
    EXPECT_EQ(host->saves, 1);
    EXPECT_EQ(key("gemini"), "sk-gemini-mine");
}

// A locked keyring: the sealed keys cannot be opened nor any key stored. The import says
// so (partial, which keeps the earlier product and its keys), and loses nothing.
TEST_F(MosslineKeyringImport, ALockedKeyringMakesThePartialCaseAndLosesNothing)
{
    leave_traces();
    const std::string config_before = tobrin::testing::read_text(traces.data_folder() / "config.json");
    {
        tobrin::platform::testing::LockedKeyring locked;
        ASSERT_EQ(locked.failure(), "");
        EXPECT_EQ(run_mossline_import(*test.core, *host, platform()), ImportOutcome::Partial);
        ASSERT_EQ(locked.unlock(), "");
    }
    EXPECT_EQ(key("gemini"), std::nullopt);
    EXPECT_EQ(key("openai"), std::nullopt);
    EXPECT_EQ(tobrin::testing::read_text(traces.data_folder() / "config.json"), config_before);
    EXPECT_NE(tobrin::testing::read_text(test.folder / "mossline-import.json").find("\"outcome\":\"partial\""),
              std::string::npos);
    // What the earlier product kept still opens once the keyring is unlocked.
    auto config = tobrin::store::read_mossline_config(traces.data_folder() / "config.json");
    ASSERT_TRUE(config.has_value());
    auto keys = read_mossline_keys(*config, *protection);
    EXPECT_EQ(keys.keys.size(), 3u);
    // And a later start still reports the import as partial.
    EXPECT_EQ(run_mossline_import(*test.core, *host, platform()), ImportOutcome::Partial);
}
