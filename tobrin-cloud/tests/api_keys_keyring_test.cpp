// The API key functions against the real Secret Service of the test desktop
// (scripts/with-desktop): an unlocked gnome-keyring on a private D-Bus.

#include "tobrin-cloud/api_keys.h"

#include "platform/testing/locked_keyring.h"
#include "tobrin-base/testing/command_output.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

using namespace tobrin::cloud;

namespace {

using Loaded = std::expected<std::optional<std::string>, CloudError>;

class ApiKeysKeyringTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr)
            GTEST_SKIP() << "needs the D-Bus of the test desktop";
    }
    void TearDown() override
    {
        (void)delete_stored_api_key(openai);
        (void)delete_stored_api_key(compatible);
    }

    // Provider names of this run only: a developer's own keys are never touched.
    const std::string prefix = "tobrin-test-" + std::to_string(::getpid()) + "-";
    const std::string openai = prefix + "openai";
    const std::string compatible = prefix + "openai-compatible";
};

TEST_F(ApiKeysKeyringTest, KeysGoIntoTheKeyringAndComeBack)
{
    ASSERT_TRUE(store_api_key(openai, "  sk-real-1 \n").has_value());
    EXPECT_EQ(load_api_key(" " + openai + " "), Loaded(std::in_place, "sk-real-1"));
    // Filed under the application and the provider, where other programs find it.
    EXPECT_EQ(tobrin::testing::command_output("secret-tool lookup service " TOBRIN_APP_ID " account " + openai),
              "sk-real-1");

    ASSERT_TRUE(store_api_key(compatible, "sk-local").has_value());
    ASSERT_TRUE(store_api_key(openai, "sk-real-2").has_value());
    EXPECT_EQ(load_api_key(openai), Loaded(std::in_place, "sk-real-2"));

    ASSERT_TRUE(store_api_key(openai, "   ").has_value());
    EXPECT_EQ(load_api_key(openai), Loaded(std::nullopt));
    EXPECT_EQ(load_api_key(compatible), Loaded(std::in_place, "sk-local"));
    EXPECT_TRUE(delete_stored_api_key(openai).has_value());
}

// With the keyring locked and its unlock prompt out of reach, a stored key is neither
// "not set" nor removed: both calls say the keychain failed, and the key survives.
TEST_F(ApiKeysKeyringTest, ALockedKeyringIsAKeychainErrorAndKeepsTheKey)
{
    ASSERT_TRUE(store_api_key(openai, "sk-kept").has_value());
    {
        tobrin::platform::testing::LockedKeyring locked;
        ASSERT_EQ(locked.failure(), "");
        auto loaded = load_api_key(openai);
        ASSERT_FALSE(loaded.has_value()) << "loaded as " << loaded->value_or("<no key>");
        EXPECT_EQ(loaded.error().kind(), CloudErrorKind::Keychain);
        EXPECT_TRUE(loaded.error().message().starts_with("keychain error: Couldn't access platform secure storage: "))
            << loaded.error().message();

        auto removed = delete_stored_api_key(openai);
        ASSERT_FALSE(removed.has_value()) << "the removal reported success";
        EXPECT_EQ(removed.error().kind(), CloudErrorKind::Keychain);
        auto cleared = store_api_key(openai, " ");
        ASSERT_FALSE(cleared.has_value()) << "clearing the key field reported success";
        EXPECT_EQ(cleared.error().kind(), CloudErrorKind::Keychain);
        ASSERT_EQ(locked.unlock(), "");
    }
    EXPECT_EQ(load_api_key(openai), Loaded(std::in_place, "sk-kept"));
}

} // namespace
