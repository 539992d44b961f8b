// Against the real Secret Service of the test desktop (scripts/with-desktop): an
// unlocked gnome-keyring on a private D-Bus.

#include "platform/credential_store.h"
#include "platform/testing/locked_keyring.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

using namespace tobrin::platform;

namespace {

// Runs a shell command and gives its standard output.
std::string run(const std::string& command)
{
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr)
        return out;
    std::array<char, 256> buffer {};
    while (auto count = std::fread(buffer.data(), 1, buffer.size(), pipe))
        out.append(buffer.data(), count);
    ::pclose(pipe);
    return out;
}

class SecretServiceStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr)
            GTEST_SKIP() << "needs the D-Bus of the test desktop";
    }
    void TearDown() override
    {
        store->delete_secret(first);
        store->delete_secret(second);
    }

    // Names of this run only, so that nothing a real keyring holds is touched.
    const std::string service = "io.github.tobrin.Tobrin.tests";
    const std::string suffix = std::to_string(::getpid());
    const CredentialId first { service, "first-" + suffix };
    const CredentialId second { service, "first-" + suffix + "-second" };
    std::shared_ptr<CredentialStore> store = system_credential_store();
};

TEST_F(SecretServiceStoreTest, WritesReplacesReadsAndDeletes)
{
    ASSERT_TRUE(store->write_secret(first, "sk-one", "Tobrin test key").has_value());
    ASSERT_TRUE(store->write_secret(first, "sk-two", "Tobrin test key").has_value());
    auto read = store->read_secret(first);
    ASSERT_TRUE(read.has_value()) << read.error().detail();
    EXPECT_EQ(read->value_or("<none>"), "sk-two");

    // Other programs find the item by the same two attributes, and it was replaced,
    // not added beside the first one.
    EXPECT_EQ(run("secret-tool lookup service " + service + " account " + first.account), "sk-two");
    auto listed = run("secret-tool search --all service " + service + " account " + first.account + " 2>&1");
    EXPECT_EQ(std::count(listed.begin(), listed.end(), '['), 1) << listed;

    ASSERT_TRUE(store->delete_secret(first).has_value());
    read = store->read_secret(first);
    ASSERT_TRUE(read.has_value());
    EXPECT_FALSE(read->has_value());
    EXPECT_TRUE(store->delete_secret(first).has_value()) << "removing what is not there succeeds";
}

TEST_F(SecretServiceStoreTest, AccountsThatShareAPrefixStayApart)
{
    ASSERT_TRUE(store->write_secret(first, "key-a", "a").has_value());
    ASSERT_TRUE(store->write_secret(second, "key-b", "b").has_value());
    ASSERT_TRUE(store->delete_secret(first).has_value());
    auto kept = store->read_secret(second);
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(kept->value_or("<none>"), "key-b");
}

TEST_F(SecretServiceStoreTest, ASecretThatIsNotUtf8IsReportedAsSuch)
{
    run("printf 'ab\\377cd' | secret-tool store --label=test service " + service + " account " + first.account);
    auto read = store->read_secret(first);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().kind(), CredentialErrorKind::BadEncoding);
}

// A locked keyring whose unlock prompt cannot be answered still holds its items: a
// read or a removal must fail, never pass for "nothing stored" or "removed".
TEST_F(SecretServiceStoreTest, ALockedKeyringFailsInsteadOfLosingItsItems)
{
    ASSERT_TRUE(store->write_secret(first, "sk-kept", "Tobrin test key").has_value());
    const CredentialId never_stored { service, "never-" + suffix };
    {
        tobrin::platform::testing::LockedKeyring locked;
        ASSERT_EQ(locked.failure(), "");

        auto read = store->read_secret(first);
        ASSERT_FALSE(read.has_value()) << "read as " << read->value_or("<none>");
        EXPECT_EQ(read.error().kind(), CredentialErrorKind::NoStorageAccess) << read.error().detail();

        auto removed = store->delete_secret(first);
        ASSERT_FALSE(removed.has_value()) << "the removal reported success";
        EXPECT_EQ(removed.error().kind(), CredentialErrorKind::NoStorageAccess) << removed.error().detail();

        auto written = store->write_secret(second, "sk-new", "Tobrin test key");
        ASSERT_FALSE(written.has_value()) << "stored into a locked keyring";
        EXPECT_EQ(written.error().kind(), CredentialErrorKind::NoStorageAccess) << written.error().detail();

        // What is truly missing is still told apart while the keyring is locked.
        auto missing = store->read_secret(never_stored);
        ASSERT_TRUE(missing.has_value()) << missing.error().detail();
        EXPECT_FALSE(missing->has_value());
        EXPECT_TRUE(store->delete_secret(never_stored).has_value());

        ASSERT_EQ(locked.unlock(), "");
    }
    auto kept = store->read_secret(first);
    ASSERT_TRUE(kept.has_value()) << kept.error().detail();
    EXPECT_EQ(kept->value_or("<none>"), "sk-kept");
}

} // namespace
