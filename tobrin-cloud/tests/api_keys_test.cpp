/*
 * Runs the API key functions against a fake credential store. The fixture puts the fake behind
 * them before each test and goes back to the desktop's own store afterwards. Tests act through the
 * public functions and look or plant behind them through the shared `store` pointer, which tells
 * trimming on writing from trimming on reading. A failure set with `fail_with` stays in force for
 * the calls that follow until it is replaced or cleared. Loading has three outcomes, a key, no key
 * or an error, and "no key" is a success.
 */
#include "tobrin-cloud/api_keys.h"

#include "platform/fake/fake_credential_store.h"
#include "tobrin-cloud/testing/credentials.h"

#include <gtest/gtest.h>

using namespace tobrin::cloud;
using tobrin::platform::CredentialError;
using tobrin::platform::CredentialErrorKind;
using tobrin::platform::CredentialId;
using tobrin::platform::FakeCredentialStore;

namespace {

using Loaded = std::expected<std::optional<std::string>, CloudError>;
// `std::in_place` builds the optional inside the expected directly from the key.
Loaded found(std::string key)
{
    return Loaded(std::in_place, std::move(key));
}
// A successful load without a key: the expected holds an empty optional, which compares unequal to
// any error.
Loaded nothing()
{
    return Loaded(std::nullopt);
}

class ApiKeysTest : public ::testing::Test {
protected:
    void SetUp() override { tobrin::cloud::testing::use_credential_store(store); }
    void TearDown() override { tobrin::cloud::testing::use_credential_store(nullptr); }

    static CredentialId id(std::string account) { return { TOBRIN_APP_ID, std::move(account) }; }

    // Shared with the functions under test, so a test sees what they wrote and can change what
    // they will read.
    std::shared_ptr<FakeCredentialStore> store = std::make_shared<FakeCredentialStore>();
};

TEST_F(ApiKeysTest, AnEntryIsTheApplicationAndTheTrimmedProvider)
{
    EXPECT_EQ(api_key_entry(" openai "), (ApiKeyEntry { TOBRIN_APP_ID, "openai" }));
    EXPECT_EQ(store->size(), 0u) << "opening an entry touches nothing";
}

TEST_F(ApiKeysTest, StoresTheKeyTrimmedAndReadsItBackAsStored)
{
    ASSERT_TRUE(store_api_key("gemini", "  AIza-123 \n").has_value());
    // Looks into the store itself: reading only through `load_api_key` could not show whether the
    // white space went on storing or on loading.
    EXPECT_EQ(store->stored(id("gemini")), "AIza-123");
    EXPECT_EQ(load_api_key(" gemini "), found("AIza-123"));

    // What another program put there comes back untouched.
    store->plant(id("anthropic"), " sk-ant ");
    // The surrounding spaces survive, so loading must not trim the key, although it does trim the
    // provider name, as " gemini " shows above.
    EXPECT_EQ(load_api_key("anthropic"), found(" sk-ant "));
    EXPECT_EQ(load_api_key("openai"), nothing());
}

TEST_F(ApiKeysTest, ABlankKeyRemovesTheStoredOne)
{
    ASSERT_TRUE(store_api_key("openai", "sk-1").has_value());
    // " \t " is empty once trimmed, so this call must delete "sk-1" rather than store an empty
    // key.
    ASSERT_TRUE(store_api_key("openai", " \t ").has_value());
    EXPECT_EQ(load_api_key("openai"), nothing());
    EXPECT_TRUE(store_api_key("openai", "").has_value()) << "clearing again with nothing stored";
    // Removing what was never there counts as done, so callers need not look first.
    EXPECT_TRUE(delete_stored_api_key("never-stored").has_value());
}

TEST_F(ApiKeysTest, ProvidersAreIndependent)
{
    ASSERT_TRUE(store_api_key(kOpenAiKeyName, "sk-a").has_value());
    ASSERT_TRUE(store_api_key(kOpenAiCompatibleKeyName, "sk-b").has_value());
    // One name must not match the other by its beginning or share its entry: "sk-b" has to survive
    // the removal of "sk-a".
    ASSERT_TRUE(delete_stored_api_key(kOpenAiKeyName).has_value());
    EXPECT_EQ(load_api_key(kOpenAiCompatibleKeyName), found("sk-b"));
}

TEST_F(ApiKeysTest, ABlankProviderNameFailsEveryOperation)
{
    // The four functions have different result types, but an expected compares with a
    // `std::unexpected` by its error alone, so one value serves them all.
    const auto expected = std::unexpected(CloudError::keychain("provider name is empty"));
    EXPECT_EQ(api_key_entry("  "), expected);
    EXPECT_EQ(load_api_key(""), expected);
    EXPECT_EQ(store_api_key(" ", "key"), expected);
    EXPECT_EQ(delete_stored_api_key("\n"), expected);
    // The name has to be refused before anything is written, even though `store_api_key` was given
    // a usable key.
    EXPECT_EQ(store->size(), 0u);
}

TEST_F(ApiKeysTest, StoreFailuresBecomeKeychainErrorsWithTheirTexts)
{
    struct Case {
        CredentialErrorKind kind;
        const char* detail;
        std::size_t limit;
        const char* message;
    };
    // Where the detail goes depends on the kind: at the end for the first two, nowhere for
    // `BadEncoding`, inside the quotes for `TooLong`. The limit shows only in the last, where 2560
    // appears in the text.
    constexpr Case cases[] = {
        { CredentialErrorKind::NoStorageAccess, "The name org.freedesktop.secrets was not provided", 0,
          "keychain error: Couldn't access platform secure storage: The name org.freedesktop.secrets was not "
          "provided" },
        { CredentialErrorKind::PlatformFailure, "Prompt dismissed", 0,
          "keychain error: Platform secure storage failure: Prompt dismissed" },
        { CredentialErrorKind::BadEncoding, "", 0, "keychain error: Data is not UTF-8 encoded" },
        { CredentialErrorKind::TooLong, "password encoded as UTF-16", 2560,
          "keychain error: Attribute 'password encoded as UTF-16' is longer than platform limit of 2560 chars" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        // Set once per case; the load, the store and both removals below all run into it.
        store->fail_with(CredentialError { c.kind, c.detail, c.limit });
        auto loaded = load_api_key("gemini");
        ASSERT_FALSE(loaded.has_value());
        EXPECT_EQ(loaded.error().kind(), CloudErrorKind::Keychain);
        EXPECT_EQ(loaded.error().message(), c.message);
        EXPECT_EQ(store_api_key("gemini", "k").error().message(), c.message);
        // A blank key turns storing into removing, so this reaches the store by another way than
        // the line before.
        EXPECT_EQ(store_api_key("gemini", " ").error().message(), c.message) << "the removal path too";
        EXPECT_EQ(delete_stored_api_key("gemini").error().message(), c.message);
    }
}

// A store that cannot be reached (a locked keyring whose prompt was refused) still
// holds its keys: no call may pass that off as "no key" or as done, and once the
// store opens again the key is there as it was.
TEST_F(ApiKeysTest, AnUnreachableStoreNeitherHidesNorLosesAKey)
{
    // Planted before the failure is set, so there is a key that could be hidden or lost.
    store->plant(id("gemini"), "AIza-kept");
    store->fail_with(CredentialError { CredentialErrorKind::NoStorageAccess, "the keyring is locked", 0 });

    auto loaded = load_api_key("gemini");
    ASSERT_FALSE(loaded.has_value()) << "loaded as " << loaded->value_or("<no key>");
    EXPECT_EQ(loaded.error().kind(), CloudErrorKind::Keychain);
    EXPECT_FALSE(delete_stored_api_key("gemini").has_value());
    EXPECT_FALSE(store_api_key("gemini", "\t").has_value());
    EXPECT_FALSE(store_api_key("gemini", "AIza-new").has_value());

    // Clears the failure. The planted key then has to be intact, which rules out both a removal
    // and an overwrite with "AIza-new" by the failed calls.
    store->fail_with(std::nullopt);
    EXPECT_EQ(load_api_key("gemini"), found("AIza-kept"));
}

} // namespace
