// The API key commands over an in-memory credential store; the same commands on the
// test desktop's real keyring are in api_key_commands_keyring_test.cpp.

#include "command_fixture.h"
#include "log_text.h"

#include "platform/fake/fake_credential_store.h"
#include "tobrin-base/testing/log_capture.h"
#include "tobrin-cloud/testing/credentials.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

using tobrin::platform::CredentialError;
using tobrin::platform::CredentialErrorKind;
using tobrin::platform::FakeCredentialStore;
using tobrin::testing::CommandFixture;
using Json = nlohmann::json;

namespace {

class ApiKeyCommands : public ::testing::Test {
protected:
    void SetUp() override { tobrin::cloud::testing::use_credential_store(keys); }
    void TearDown() override { tobrin::cloud::testing::use_credential_store(nullptr); }

    std::optional<std::string> stored(const std::string& entry) const { return keys->stored({ TOBRIN_APP_ID, entry }); }

    std::shared_ptr<FakeCredentialStore> keys = std::make_shared<FakeCredentialStore>();
    CommandFixture fixture;
};

} // namespace

TEST_F(ApiKeyCommands, EachPageWordHasItsOwnKeyringEntry)
{
    struct Case {
        std::string_view word;
        std::string entry;
    };
    const Case cases[] = {
        { "gemini", "gemini" },
        { "openai", "openai" },
        { "anthropic", "anthropic" },
        { "openaiCompatible", "openai-compatible" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.word);
        EXPECT_EQ(fixture.call("has_api_key", { { "provider", c.word } }), "false");
        EXPECT_EQ(fixture.call("set_api_key", { { "provider", c.word }, { "key", " \tsk-" + c.entry + "\n " } }),
                  "null");
        EXPECT_EQ(stored(c.entry), "sk-" + c.entry);
        EXPECT_EQ(fixture.call("has_api_key", { { "provider", c.word } }), "true");
    }
    EXPECT_EQ(fixture.call("delete_api_key", { { "provider", "openaiCompatible" } }), "null");
    EXPECT_EQ(stored("openai-compatible"), std::nullopt);
    EXPECT_EQ(stored("openai"), "sk-openai");
    // Nothing of it is announced: no event, no settings change.
    EXPECT_TRUE(fixture.test.events->take_all().empty());
    EXPECT_TRUE(fixture.hooks->take_calls().empty());
}

TEST_F(ApiKeyCommands, ABlankKeyRemovesTheEntryAndRemovingNothingIsNoError)
{
    for (std::string_view blank : { "", "   ", "\n\t", "\u3000" }) {
        SCOPED_TRACE(Json(blank).dump());
        ASSERT_EQ(fixture.call("set_api_key", { { "provider", "gemini" }, { "key", "AIza-1" } }), "null");
        EXPECT_EQ(fixture.call("set_api_key", { { "provider", "gemini" }, { "key", blank } }), "null");
        EXPECT_EQ(stored("gemini"), std::nullopt);
        EXPECT_EQ(fixture.call("has_api_key", { { "provider", "gemini" } }), "false");
        // Already gone.
        EXPECT_EQ(fixture.call("set_api_key", { { "provider", "gemini" }, { "key", blank } }), "null");
        EXPECT_EQ(fixture.call("delete_api_key", { { "provider", "gemini" } }), "null");
    }
}

TEST_F(ApiKeyCommands, AnEntryAnotherProgramLeftBlankStillCounts)
{
    keys->plant({ TOBRIN_APP_ID, "anthropic" }, "  ");
    EXPECT_EQ(fixture.call("has_api_key", { { "provider", "anthropic" } }), "true");
}

TEST_F(ApiKeyCommands, RefuseEveryOtherProviderWordBeforeTheKeyringIsTouched)
{
    // A keyring that fails every call: a refusal other than "unknown provider" would
    // show that it was reached.
    keys->fail_with(CredentialError { CredentialErrorKind::PlatformFailure, "should not be asked", 0 });
    for (std::string_view word : { "Gemini", " gemini", "gemini ", "openai-compatible", "openAI", "" }) {
        SCOPED_TRACE(Json(word).dump());
        auto refusal = fmt::format("unknown provider `{}`", word);
        EXPECT_EQ(refusal_text(fixture.call("has_api_key", { { "provider", word } })), refusal);
        EXPECT_EQ(refusal_text(fixture.call("set_api_key", { { "provider", word }, { "key", "sk-1" } })), refusal);
        EXPECT_EQ(refusal_text(fixture.call("delete_api_key", { { "provider", word } })), refusal);
    }
}

TEST_F(ApiKeyCommands, RefuseArgumentsOfTheWrongType)
{
    struct Case {
        std::string_view command;
        Json args;
        std::string_view refusal;
    };
    const Case cases[] = {
        { "has_api_key", Json::object(),
          "invalid args `provider` for command `has_api_key`: command has_api_key missing required key provider" },
        { "set_api_key",
          { { "provider", "openai" } },
          "invalid args `key` for command `set_api_key`: command set_api_key missing required key key" },
        { "set_api_key",
          { { "provider", "openai" }, { "key", 12345 } },
          "invalid args `key` for command `set_api_key`: invalid type: integer `12345`, expected a string" },
        { "delete_api_key",
          { { "provider", nullptr } },
          "invalid args `provider` for command `delete_api_key`: invalid type: null, expected a string" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.refusal);
        EXPECT_EQ(refusal_text(fixture.call(c.command, c.args)), c.refusal);
    }
    EXPECT_EQ(stored("openai"), std::nullopt);
}

TEST_F(ApiKeyCommands, AKeyringFailureIsTheKeychainTextAndNeverCarriesTheKey)
{
    tobrin::testing::LogCapture logs;
    tobrin::base::set_max_log_level(tobrin::base::LogLevel::Trace);
    ASSERT_EQ(fixture.call("set_api_key", { { "provider", "openai" }, { "key", "sk-kept-secret" } }), "null");
    keys->fail_with(CredentialError { CredentialErrorKind::NoStorageAccess, "the collection is locked", 0 });
    std::string refusal = "keychain error: Couldn't access platform secure storage: the collection is locked";
    EXPECT_EQ(refusal_text(fixture.call("has_api_key", { { "provider", "openai" } })), refusal);
    EXPECT_EQ(refusal_text(fixture.call("set_api_key", { { "provider", "openai" }, { "key", "sk-new-secret" } })),
              refusal);
    EXPECT_EQ(refusal_text(fixture.call("delete_api_key", { { "provider", "openai" } })), refusal);
    keys->fail_with(std::nullopt);
    EXPECT_EQ(stored("openai"), "sk-kept-secret");
    EXPECT_FALSE(tobrin::testing::log_mentions(logs, "sk-kept-secret"));
    EXPECT_FALSE(tobrin::testing::log_mentions(logs, "sk-new-secret"));
    tobrin::base::set_max_log_level(tobrin::base::LogLevel::Info);
}

// The page's key is overwritten in the call's arguments once the command has its copy.
TEST(CommandArgs, AWipedTextReadsEmpty)
{
    const tobrin::app::commands::ArgSpec specs[] = { { "key", tobrin::app::commands::ArgType::Text } };
    auto args = tobrin::app::commands::read_command_args("set_api_key", specs, { { "key", "sk-a-long-secret-key" } });
    ASSERT_TRUE(args.has_value());
    const std::string& held = args->value("key").get_ref<const std::string&>();
    const char* bytes = held.data();
    std::size_t length = held.size();
    args->wipe_text("key");
    EXPECT_EQ(args->text("key"), "");
    // The characters were overwritten where they lay, not only forgotten.
    EXPECT_EQ(std::string(bytes, length).find_first_not_of('\0'), std::string::npos);
}
