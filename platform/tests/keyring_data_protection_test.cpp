// Data protection against the real keyring of the test desktop (scripts/with-desktop).

#include "platform/data_protection.h"
#include "platform/testing/locked_keyring.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace tobrin::platform;

namespace {

class KeyringDataProtectionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr)
            GTEST_SKIP() << "needs the D-Bus of the test desktop";
    }
    // Google Test runs this even when SetUp skipped, so a delete that fails for want of a bus is
    // ignored. Removing the key keeps one test's key from serving the next.
    void TearDown() override { (void)system_credential_store()->delete_secret(data_protection_key_id()); }
};

} // namespace

TEST_F(KeyringDataProtectionTest, SealsUnderAKeyKeptInTheKeyring)
{
    auto blob = keyring_data_protection(system_credential_store())->protect("sk-real-keyring");
    ASSERT_TRUE(blob.has_value()) << blob.error().detail();
    auto key = system_credential_store()->read_secret(data_protection_key_id());
    // The outer value says the read worked, the inner one that a key is stored; a read that finds
    // nothing would pass the first check alone.
    ASSERT_TRUE(key.has_value() && key->has_value());

    // A fresh instance, as a later run of the program would make, finds the same key.
    auto opened = keyring_data_protection(system_credential_store())->unprotect(*blob);
    ASSERT_TRUE(opened.has_value()) << opened.error().detail();
    EXPECT_EQ(*opened, "sk-real-keyring");
}

TEST_F(KeyringDataProtectionTest, ALockedKeyringLeavesTheBlobReadableLater)
{
    auto protection = keyring_data_protection(system_credential_store());
    // Sealed before the lock, so that the key is already in the keyring when it closes.
    auto blob = protection->protect("sk-after-unlock");
    ASSERT_TRUE(blob.has_value()) << blob.error().detail();
    {
        tobrin::platform::testing::LockedKeyring locked;
        ASSERT_EQ(locked.failure(), "");
        auto opened = protection->unprotect(*blob);
        ASSERT_FALSE(opened.has_value()) << "opened while locked";
        EXPECT_EQ(opened.error().kind(), DataProtectionErrorKind::Unavailable) << opened.error().detail();
        ASSERT_EQ(locked.unlock(), "");
    }
    // Same instance and same blob as in the refused attempt: had that attempt replaced the key or
    // left the instance failing, this would not open.
    auto opened = protection->unprotect(*blob);
    ASSERT_TRUE(opened.has_value()) << opened.error().detail();
    EXPECT_EQ(*opened, "sk-after-unlock");
}
