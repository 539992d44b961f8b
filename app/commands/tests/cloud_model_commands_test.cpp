// list_cloud_models against a loopback stand-in for every provider, with the keys in
// an in-memory credential store.

#include "command_fixture.h"
#include "log_text.h"

#include "platform/fake/fake_credential_store.h"
#include "tobrin-base/testing/log_capture.h"
#include "tobrin-cloud/testing/credentials.h"
#include "tobrin-cloud/tests/scripted_server.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

using tobrin::platform::CredentialError;
using tobrin::platform::CredentialErrorKind;
using tobrin::platform::FakeCredentialStore;
using tobrin::testing::CommandFixture;
using Json = nlohmann::json;

namespace {

class ListCloudModels : public tobrin::cloud::testing::LoopbackTest {
protected:
    void SetUp() override
    {
        LoopbackTest::SetUp();
        tobrin::cloud::testing::use_credential_store(keys);
    }
    void TearDown() override { tobrin::cloud::testing::use_credential_store(nullptr); }

    static tobrin::store::Settings settings_with_base(std::string base_url)
    {
        auto settings = tobrin::store::default_settings();
        settings.cleanup.base_url = std::move(base_url);
        return settings;
    }

    void store_key(const std::string& entry, const std::string& key) { keys->plant({ TOBRIN_APP_ID, entry }, key); }

    tobrin::app::commands::CommandResult list(std::string_view provider)
    {
        return fixture->call("list_cloud_models", { { "provider", provider } });
    }

    std::shared_ptr<FakeCredentialStore> keys = std::make_shared<FakeCredentialStore>();
    std::unique_ptr<CommandFixture> fixture = std::make_unique<CommandFixture>(
        settings_with_base(server.url() + "/compatible/v1/"));
};

constexpr std::string_view kIdList = R"({"data":[{"id":"b-model"},{"id":"a-model","owned_by":"x"},{"id":"b-model"}]})";

} // namespace

TEST_F(ListCloudModels, WithoutAKeyTheHostedProvidersListNothingAndAreNotAsked)
{
    store_key("anthropic", " \t ");
    for (std::string_view provider : { "gemini", "openai", "anthropic" }) {
        SCOPED_TRACE(provider);
        EXPECT_EQ(list(provider), "[]");
    }
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(ListCloudModels, AsksEachProviderInItsOwnWayAndKeepsItsOrder)
{
    struct Case {
        std::string_view provider;
        std::string key_entry;
        std::string target;
        std::vector<std::pair<std::string, std::string>> headers;
    };
    const Case cases[] = {
        { "openai", "openai", "/v1/models", { { "Authorization", "Bearer sk-open" } } },
        { "anthropic",
          "anthropic",
          "/v1/models?limit=1000",
          { { "x-api-key", "sk-open" }, { "anthropic-version", "2023-06-01" }, { "Authorization", "<absent>" } } },
        { "openaiCompatible", "openai-compatible", "/compatible/v1/models", { { "Authorization", "Bearer sk-open" } } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.provider);
        store_key(c.key_entry, "  sk-open\n");
        server.answer_json(std::string(kIdList));
        // Unsorted, duplicates kept.
        EXPECT_EQ(list(c.provider), R"(["b-model","a-model","b-model"])");
        auto requests = server.requests();
        ASSERT_FALSE(requests.empty());
        EXPECT_EQ(requests.back().method, "GET");
        EXPECT_EQ(requests.back().target, c.target);
        for (const auto& [name, value] : c.headers)
            EXPECT_EQ(requests.back().header(name), value) << name;
    }
    EXPECT_EQ(server.requests().size(), 3u);
}

TEST_F(ListCloudModels, GeminiListsOnlyTheModelsThatWriteWithoutTheirPrefix)
{
    store_key("gemini", " AIza-key ");
    server.answer_json(R"({"models":[
        {"name":"models/gemini-2.5-flash","supportedGenerationMethods":["countTokens","generateContent"]},
        {"name":"models/text-embedding","supportedGenerationMethods":["embedContent"]},
        {"name":"models/no-methods"},
        {"name":"models/","supportedGenerationMethods":["generateContent"]},
        {"name":"models/models/twice","supportedGenerationMethods":["generateContent"]},
        {"name":"tuned/mine","supportedGenerationMethods":["generateContent"]}],"nextPageToken":"more"})");
    EXPECT_EQ(list("gemini"), R"(["gemini-2.5-flash","","twice","tuned/mine"])");
    auto request = only_request();
    EXPECT_EQ(request.target, "/v1beta/models?pageSize=1000");
    EXPECT_EQ(request.header("x-goog-api-key"), "AIza-key");
    // One page only: the next page is not asked for.
    server.answer_json("{}");
    EXPECT_EQ(list("gemini"), "[]");
    EXPECT_EQ(server.requests().size(), 2u);
}

// A server of the user's own may take no key: it is asked all the same, without a
// bearer header. Over plain http a key would travel unencrypted: the log says so.
TEST_F(ListCloudModels, AServerOfTheUsersOwnIsAskedWithOrWithoutAKey)
{
    server.answer_json(R"({"data":[]})");
    EXPECT_EQ(list("openaiCompatible"), "[]");
    EXPECT_FALSE(only_request().has("Authorization"));

    tobrin::testing::LogCapture logs;
    store_key("openai-compatible", "sk-local");
    server.answer_json(R"({"data":[{"id":"llama"}]})");
    EXPECT_EQ(list("openaiCompatible"), R"(["llama"])");
    EXPECT_EQ(server.requests().back().header("Authorization"), "Bearer sk-local");
    EXPECT_TRUE(tobrin::testing::log_mentions(logs, "over plain http: it is not encrypted"));
    EXPECT_FALSE(tobrin::testing::log_mentions(logs, "sk-local"));
}

TEST_F(ListCloudModels, AFailedAnswerIsTheCloudErrorText)
{
    struct Case {
        std::string_view provider;
        tobrin::cloud::testing::ScriptedAnswer answer;
        std::string_view refusal; // the whole text, or its beginning when it ends in ": "
    };
    const Case cases[] = {
        { "openai", tobrin::cloud::testing::ScriptedAnswer::json(R"({"error":{"message":"no"}})", 401),
          "the API key was rejected" },
        { "anthropic", tobrin::cloud::testing::ScriptedAnswer::json("{}", 429),
          "rate limit or quota reached, try again later" },
        { "gemini",
          tobrin::cloud::testing::ScriptedAnswer::json(R"({"error":{"message":"API key not valid. Please pass"}})",
                                                       400),
          "the API key was rejected" },
        { "openai", tobrin::cloud::testing::ScriptedAnswer::json(R"({"error":{"message":"down for repairs"}})", 503),
          "the service returned an error: HTTP 503: down for repairs" },
        { "openai", tobrin::cloud::testing::ScriptedAnswer::text("<html>not json</html>", 200),
          "unexpected response from the service: " },
        { "gemini", tobrin::cloud::testing::ScriptedAnswer::json(R"({"models":[{"supportedGenerationMethods":[]}]})"),
          "unexpected response from the service: " },
        { "openaiCompatible", tobrin::cloud::testing::ScriptedAnswer::json(R"({"data":[{"id":"a"}]} trailing)"),
          "unexpected response from the service: " },
    };
    store_key("openai", "sk");
    store_key("anthropic", "sk");
    store_key("gemini", "sk");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.refusal);
        server.answer(c.answer);
        auto answer = list(c.provider);
        ASSERT_FALSE(answer.has_value()) << *answer;
        if (c.refusal.ends_with(": "))
            EXPECT_TRUE(answer.error().message().starts_with(c.refusal)) << answer.error().message();
        else
            EXPECT_EQ(answer.error().message(), c.refusal);
    }
}

TEST_F(ListCloudModels, RefusesBeforeAskingAnyone)
{
    keys->fail_with(CredentialError { CredentialErrorKind::PlatformFailure, "should not be asked", 0 });
    for (std::string_view word : { "Gemini", "openai-compatible", " openai" })
        EXPECT_EQ(refusal_text(list(word)), fmt::format("unknown provider `{}`", word));
    EXPECT_EQ(refusal_text(fixture->call("list_cloud_models")),
              "invalid args `provider` for command `list_cloud_models`: command "
              "list_cloud_models missing required key provider");
    // The keyring's own failure.
    EXPECT_EQ(refusal_text(list("openai")), "keychain error: Platform secure storage failure: should not be asked");
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(ListCloudModels, AServerAddressThatCannotBeReachedIsANetworkFailure)
{
    fixture = std::make_unique<CommandFixture>(settings_with_base(""));
    auto answer = list("openaiCompatible");
    ASSERT_FALSE(answer.has_value());
    EXPECT_TRUE(answer.error().message().starts_with("could not reach the service: ")) << answer.error().message();
}

TEST_F(ListCloudModels, TheSettingsOfNowNameTheServer)
{
    auto change = fixture->test.core->settings().begin_change();
    auto next = change.old_settings();
    next.cleanup.base_url = server.url() + "/moved";
    ASSERT_TRUE(
        tobrin::store::save_and_apply_settings(std::move(change), next, fixture->test.core->history(), *fixture->hooks)
            .has_value());
    server.answer_json(R"({"data":[]})");
    EXPECT_EQ(list("openaiCompatible"), "[]");
    EXPECT_EQ(only_request().target, "/moved/models");
}
