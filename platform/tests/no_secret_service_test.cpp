// Without a reachable D-Bus the store reports that it cannot be reached; it
// never falls back to keeping secrets anywhere else. Its own program: GLib keeps the
// first bus connection (or failure) of a process.

#include "platform/credential_store.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <unistd.h>

using namespace tobrin::platform;

TEST(NoSecretService, EveryCallFailsAsUnreachable)
{
    std::string missing = "unix:path=/nonexistent-tobrin-bus-" + std::to_string(::getpid());
    ::setenv("DBUS_SESSION_BUS_ADDRESS", missing.c_str(), 1);
    auto store = system_credential_store();
    CredentialId id { "io.github.tobrin.Tobrin.tests", "gemini" };

    auto read = store->read_secret(id);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().kind(), CredentialErrorKind::NoStorageAccess);
    EXPECT_FALSE(read.error().detail().empty());

    auto written = store->write_secret(id, "sk-test", "test");
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error().kind(), CredentialErrorKind::NoStorageAccess);

    auto removed = store->delete_secret(id);
    ASSERT_FALSE(removed.has_value());
    EXPECT_EQ(removed.error().kind(), CredentialErrorKind::NoStorageAccess);
}
