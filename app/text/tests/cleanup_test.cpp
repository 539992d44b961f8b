// The clean-up run against a loopback stand-in for the providers, with the keys in an
// in-memory credential store.

#include "app/text/cleanup.h"
#include "app/text/cleanup_prompts.h"
#include "platform/fake/fake_credential_store.h"
#include "tobrin-cloud/testing/credentials.h"
#include "tobrin-cloud/tests/scripted_server.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

using namespace tobrin::app;
using tobrin::store::CleanupProvider;
using tobrin::store::Settings;
using Json = nlohmann::json;

namespace {

// Puts an in-memory key store in place for each test. A test plants the keys it needs, scripts an
// answer on the inherited `server`, calls run_cleanup and then inspects the one request that
// arrived.
class RunCleanupTest : public tobrin::cloud::testing::LoopbackTest {
protected:
    void SetUp() override
    {
        LoopbackTest::SetUp();
        tobrin::cloud::testing::use_credential_store(keys);
    }
    // Takes this test's store out again, so that its keys and a failure set on it do not reach the
    // next test.
    void TearDown() override { tobrin::cloud::testing::use_credential_store(nullptr); }

    void store_key(const std::string& provider, const std::string& key)
    {
        // An entry is addressed by the application id and the provider's word, so `provider` must
        // be spelled as the clean-up looks it up, such as "openai" or "anthropic".
        keys->plant({ TOBRIN_APP_ID, provider }, key);
    }

    // The instruction the provider was sent: the system message before the guard.
    std::string sent_instruction() const
    {
        auto request = only_request();
        auto body = Json::parse(request.body);
        // Expects the chat-completions shape, with the system text as first message. The cut below
        // is made at the first blank line, so it is right only for an instruction that holds none
        // itself; without a blank line the whole message comes back.
        std::string system = body["messages"][0]["content"];
        return system.substr(0, system.find("\n\n"));
    }

    // The fixture keeps its own pointer to the installed store, so a test can still plant keys or
    // set a failure after SetUp.
    std::shared_ptr<tobrin::platform::FakeCredentialStore> keys =
        std::make_shared<tobrin::platform::FakeCredentialStore>();
};

constexpr std::string_view kChatAnswer = R"({"choices":[{"message":{"content":"\u00a0Tidy text.\u3000\n"}}]})";

} // namespace

TEST_F(RunCleanupTest, SendsTheChosenPromptAndTrimsTheAnswer)
{
    store_key("openai", "sk-test");
    server.answer_json(std::string(kChatAnswer));
    Settings settings;
    settings.cleanup.provider = CleanupProvider::OpenAi;
    settings.cleanup.prompt_id = "professional";
    // The same id as a built-in prompt, so the request must carry the user's text and not the
    // built-in one.
    settings.cleanup.custom_prompts = { { "professional", "Mine", "Write like a lawyer." } };
    auto cleaned = run_cleanup(settings, "raw dictation");
    ASSERT_TRUE(cleaned.has_value()) << cleaned.error().message();
    EXPECT_EQ(*cleaned, "Tidy text.");
    EXPECT_EQ(sent_instruction(), "Write like a lawyer.");
    EXPECT_EQ(only_request().header("Authorization"), "Bearer sk-test");
}

TEST_F(RunCleanupTest, AnUnknownPromptIdUsesTheFirstPrompt)
{
    store_key("openai", "sk-test");
    server.answer_json(std::string(kChatAnswer));
    Settings settings;
    settings.cleanup.provider = CleanupProvider::OpenAi;
    settings.cleanup.prompt_id = "missing";
    ASSERT_TRUE(run_cleanup(settings, "raw").has_value());
    EXPECT_EQ(sent_instruction(), builtin_cleanup_prompts().front().prompt);
}

TEST_F(RunCleanupTest, AServerOfTheUsersOwnNeedsNoKey)
{
    server.answer_json(std::string(kChatAnswer));
    Settings settings;
    settings.cleanup.provider = CleanupProvider::OpenAiCompatible;
    settings.cleanup.base_url = server.url() + "/v1";
    settings.cleanup.model = "local-model";
    auto cleaned = run_cleanup(settings, "raw");
    ASSERT_TRUE(cleaned.has_value()) << cleaned.error().message();
    EXPECT_FALSE(only_request().has("Authorization"));
}

TEST_F(RunCleanupTest, ReportsWhyNothingWasCleaned)
{
    Settings settings;
    struct Case {
        CleanupProvider provider;
        std::string message;
    };
    const Case missing[] = {
        { CleanupProvider::Gemini, "No gemini API key" },
        { CleanupProvider::OpenAi, "No openai API key" },
        { CleanupProvider::Anthropic, "No anthropic API key" },
    };
    for (const auto& c : missing) {
        settings.cleanup.provider = c.provider;
        EXPECT_EQ(run_cleanup(settings, "raw"), std::unexpected(TextError(TextErrorKind::NoKey, c.message)));
    }
    EXPECT_TRUE(server.requests().empty()) << "a request went out without a key";

    // The provider is still Anthropic from the last turn of the loop. A store that cannot be read
    // must be told apart from one without a key, hence the kind Keychain and not NoKey.
    keys->fail_with(tobrin::platform::CredentialError { tobrin::platform::CredentialErrorKind::NoStorageAccess,
                                                        "the keyring is locked" });
    EXPECT_EQ(
        run_cleanup(settings, "raw"),
        std::unexpected(TextError(TextErrorKind::Keychain,
                                  "keychain error: Couldn't access platform secure storage: the keyring is locked")));
    // Without this the key planted next could not be read, and the run would end at the same
    // keychain error.
    keys->fail_with(std::nullopt);

    // Now that the key exists the request goes out, and the message joins the HTTP status with the
    // text found in the error body.
    store_key("anthropic", "ak");
    server.answer_json(R"({"error":{"message":"overloaded"}})", 529);
    auto failed = run_cleanup(settings, "raw");
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().message(), "the service returned an error: HTTP 529: overloaded");
}
