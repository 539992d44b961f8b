// The real secretbox sealing over an in-memory keyring: who can open a blob, what a
// damaged or altered blob gives, and what happens while the keyring cannot be reached.

#include "platform/data_protection.h"
#include "platform/fake/fake_credential_store.h"

#include <gtest/gtest.h>

using namespace tobrin::platform;

namespace {

struct User {
    std::shared_ptr<FakeCredentialStore> keyring = std::make_shared<FakeCredentialStore>();
    std::shared_ptr<DataProtection> protection = keyring_data_protection(keyring);
};

CredentialError locked()
{
    return { CredentialErrorKind::NoStorageAccess, "the keyring is locked", 0 };
}

} // namespace

TEST(SecretboxDataProtection, OnlyTheUserWhoSealedABlobOpensIt)
{
    User alice;
    User bob;
    const std::string secret("sk-alice-\0-bytes", 16);
    auto blob = alice.protection->protect(secret);
    ASSERT_TRUE(blob.has_value());
    EXPECT_EQ(blob->find("sk-alice"), std::string::npos) << "the secret shows in the blob";
    EXPECT_EQ(blob->size(), 1 + 24 + 16 + secret.size());

    auto opened = alice.protection->unprotect(*blob);
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(*opened, secret);
    // A second instance over the same keyring is the same user.
    EXPECT_EQ(keyring_data_protection(alice.keyring)->unprotect(*blob).value_or("<failed>"), secret);

    // Bob has no key yet, then one of his own: neither opens Alice's blob.
    auto without_key = bob.protection->unprotect(*blob);
    ASSERT_FALSE(without_key.has_value());
    EXPECT_EQ(without_key.error().kind(), DataProtectionErrorKind::OtherUser);
    ASSERT_TRUE(bob.protection->protect("anything").has_value());
    auto other_key = bob.protection->unprotect(*blob);
    ASSERT_FALSE(other_key.has_value());
    EXPECT_EQ(other_key.error().kind(), DataProtectionErrorKind::OtherUser);
}

TEST(SecretboxDataProtection, TellsADamagedBlobFromAnAlteredOne)
{
    User user;
    auto blob = user.protection->protect("sk-key");
    ASSERT_TRUE(blob.has_value());

    std::string altered = *blob;
    altered.back() = static_cast<char>(altered.back() ^ 1);
    std::string other_format = *blob;
    other_format[0] = 2;
    struct Case {
        std::string_view name;
        std::string blob;
        DataProtectionErrorKind kind;
    };
    const Case cases[] = {
        { "empty", "", DataProtectionErrorKind::Damaged },
        { "header only", blob->substr(0, 25), DataProtectionErrorKind::Damaged },
        { "one byte short of a seal", blob->substr(0, 40), DataProtectionErrorKind::Damaged },
        { "another format", other_format, DataProtectionErrorKind::Damaged },
        { "a changed byte", altered, DataProtectionErrorKind::OtherUser },
        { "cut at the end", blob->substr(0, blob->size() - 1), DataProtectionErrorKind::OtherUser },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto opened = user.protection->unprotect(c.blob);
        ASSERT_FALSE(opened.has_value());
        EXPECT_EQ(opened.error().kind(), c.kind);
    }
}

TEST(SecretboxDataProtection, MakesTheUserKeyOnceAndNeverReplacesIt)
{
    User user;
    auto first = user.protection->protect("one");
    auto stored = user.keyring->stored(data_protection_key_id());
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->size(), 44u) << "32 bytes in base64";
    ASSERT_TRUE(user.protection->protect("two").has_value());
    EXPECT_EQ(user.keyring->stored(data_protection_key_id()), stored);
    EXPECT_EQ(user.protection->unprotect(*first).value_or("<failed>"), "one");

    // A key this system did not write is left alone: sealing fails, opening finds it foreign.
    User odd;
    odd.keyring->plant(data_protection_key_id(), "not a key");
    auto sealed = odd.protection->protect("x");
    ASSERT_FALSE(sealed.has_value());
    EXPECT_EQ(sealed.error().kind(), DataProtectionErrorKind::Unavailable);
    EXPECT_EQ(odd.keyring->stored(data_protection_key_id()), "not a key");
    auto opened = odd.protection->unprotect(*first);
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error().kind(), DataProtectionErrorKind::OtherUser);
}

// A locked keyring must not pass for "another user": the caller would give the secret
// up for good, when it only has to wait for the keyring.
TEST(SecretboxDataProtection, AnUnreachableKeyringIsNeitherDamageNorAnotherUser)
{
    User user;
    auto blob = user.protection->protect("sk-key");
    ASSERT_TRUE(blob.has_value());
    user.keyring->fail_with(locked());

    auto opened = user.protection->unprotect(*blob);
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error().kind(), DataProtectionErrorKind::Unavailable);
    EXPECT_EQ(opened.error().detail(), "the keyring is locked");
    auto sealed = user.protection->protect("x");
    ASSERT_FALSE(sealed.has_value());
    EXPECT_EQ(sealed.error().kind(), DataProtectionErrorKind::Unavailable);

    user.keyring->fail_with(std::nullopt);
    EXPECT_EQ(user.protection->unprotect(*blob).value_or("<failed>"), "sk-key");
}
