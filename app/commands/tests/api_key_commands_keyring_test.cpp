// The API key commands on the real Secret Service of the test desktop
// (scripts/with-desktop: an unlocked gnome-keyring on a private D-Bus).

#include "command_fixture.h"

#include "platform/testing/locked_keyring.h"
#include "tobrin-base/testing/command_output.h"
#include "tobrin-cloud/api_keys.h"

#include <gtest/gtest.h>

#include <cstdlib>

using tobrin::testing::CommandFixture;

namespace {

// The commands can only use the fixed entry names; whatever the keyring held under the
// one used here is put back afterwards.
class ApiKeysInTheKeyring : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr)
            GTEST_SKIP() << "needs the D-Bus of the test desktop (scripts/with-desktop)";
        auto held = tobrin::cloud::load_api_key("anthropic");
        ASSERT_TRUE(held.has_value()) << held.error().message();
        m_held = std::move(*held);
    }
    void TearDown() override
    {
        if (m_held)
            (void)tobrin::cloud::store_api_key("anthropic", *m_held);
        else
            (void)tobrin::cloud::delete_stored_api_key("anthropic");
    }

    static std::string lookup()
    {
        return tobrin::testing::command_output("secret-tool lookup service " TOBRIN_APP_ID " account anthropic");
    }

    CommandFixture fixture;

private:
    std::optional<std::string> m_held;
};

} // namespace

TEST_F(ApiKeysInTheKeyring, StoreTrimmedReportAndRemove)
{
    ASSERT_EQ(fixture.call("delete_api_key", { { "provider", "anthropic" } }), "null");
    // Nothing stored: removing again is no error.
    EXPECT_EQ(fixture.call("delete_api_key", { { "provider", "anthropic" } }), "null");
    EXPECT_EQ(fixture.call("has_api_key", { { "provider", "anthropic" } }), "false");

    EXPECT_EQ(fixture.call("set_api_key", { { "provider", "anthropic" }, { "key", "\n  sk-ant-real \t" } }), "null");
    EXPECT_EQ(lookup(), "sk-ant-real");
    EXPECT_EQ(fixture.call("has_api_key", { { "provider", "anthropic" } }), "true");

    EXPECT_EQ(fixture.call("set_api_key", { { "provider", "anthropic" }, { "key", "   " } }), "null");
    EXPECT_EQ(fixture.call("has_api_key", { { "provider", "anthropic" } }), "false");
    EXPECT_EQ(lookup(), "");
}

// Locked, with no prompt that could unlock it: every command says the keychain failed,
// and the stored key is neither reported missing nor lost.
TEST_F(ApiKeysInTheKeyring, ALockedKeyringRefusesEveryCommandAndKeepsTheKey)
{
    ASSERT_EQ(fixture.call("set_api_key", { { "provider", "anthropic" }, { "key", "sk-kept" } }), "null");
    {
        tobrin::platform::testing::LockedKeyring locked;
        ASSERT_EQ(locked.failure(), "");
        for (auto [command, args] :
             { std::pair { "has_api_key", nlohmann::json { { "provider", "anthropic" } } },
               std::pair { "set_api_key", nlohmann::json { { "provider", "anthropic" }, { "key", "sk-new" } } },
               std::pair { "delete_api_key", nlohmann::json { { "provider", "anthropic" } } } }) {
            SCOPED_TRACE(command);
            auto answer = fixture.call(command, args);
            ASSERT_FALSE(answer.has_value()) << *answer;
            EXPECT_TRUE(answer.error().message().starts_with("keychain error: ")) << answer.error().message();
            EXPECT_EQ(answer.error().message().find("sk-"), std::string::npos) << answer.error().message();
        }
        ASSERT_EQ(locked.unlock(), "");
    }
    EXPECT_EQ(lookup(), "sk-kept");
}
