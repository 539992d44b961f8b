/*
 * Checks how model listings are fetched and decoded, in the OpenAI form and in the Gemini one. The
 * ModelListTest cases go over HTTP to the loopback server of the fixture: a test queues its
 * answers, makes the call, then looks at the result and at the requests the server recorded. The
 * answers must be queued before the call, since a request that finds the queue empty gets status
 * 500. The other cases hand JSON text straight to the decoders and need no server.
 */
#include "scripted_server.h"

#include "tobrin-cloud/model_list.h"

#include <gtest/gtest.h>

using namespace tobrin::cloud;
using tobrin::cloud::testing::LoopbackTest;

namespace {

using ModelListTest = LoopbackTest;

TEST_F(ModelListTest, ListsEveryIdInTheAnswersOrder)
{
    // The id given twice has to come back twice, and an entry with nothing but an id has to be
    // accepted.
    server.answer_json(
        R"({"object":"list","data":[{"id":"gpt-4o","owned_by":"openai","created":1},{"id":"a"},{"id":"gpt-4o"}]})");
    // The spaces around the key must be gone from the Authorization header checked below.
    auto ids = list_openai_models(base_urls().openai, " sk-list ");
    ASSERT_TRUE(ids.has_value()) << ids.error().message();
    EXPECT_EQ(*ids, (std::vector<std::string> { "gpt-4o", "a", "gpt-4o" }));

    auto request = only_request();
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.target, "/v1/models");
    EXPECT_EQ(request.header("Authorization"), "Bearer sk-list");
    EXPECT_EQ(request.body, "");
}

TEST_F(ModelListTest, AKeylessServerIsAskedWithoutAuthorisation)
{
    // Taken in this order by the two calls below: an empty array and a missing data member both
    // have to give an empty list. A null data member is an error instead, as FailuresOfTheListing
    // checks.
    server.answer_json(R"({"data":[]})");
    server.answer_json(R"({})");
    EXPECT_EQ(list_openai_models(server.url() + "/v1", ""), std::vector<std::string>());
    EXPECT_EQ(list_openai_models(server.url() + "/v1", "  "), std::vector<std::string>());
    for (const auto& request : server.requests())
        EXPECT_FALSE(request.has("Authorization"));
}

TEST_F(ModelListTest, FailuresOfTheListing)
{
    // One entry without an id fails the whole listing, even though the entry before it is good.
    server.answer_json(R"({"data":[{"id":"a"},{"object":"model"}]})");
    auto missing_id = list_openai_models(server.url() + "/v1", "k");
    EXPECT_EQ(missing_id, std::unexpected(CloudError::response("missing field \"id\"")));

    server.answer_json(R"({"error":"Unauthorized"})", 401);
    EXPECT_EQ(list_openai_models(server.url() + "/v1", "k"), std::unexpected(CloudError::bad_key()));

    server.answer_json(R"({"data":null})");
    auto null_list = list_openai_models(server.url() + "/v1", "k");
    ASSERT_FALSE(null_list.has_value());
    EXPECT_EQ(null_list.error().kind(), CloudErrorKind::Response);
}

TEST(GeminiModelList, KeepsNamesAndMethods)
{
    // The second entry has no methods, which gives an empty list and not an error.
    auto models = decode_gemini_model_list(
        R"({"models":[{"name":"models/gemini-2.5-flash","displayName":"Flash",)"
        R"("supportedGenerationMethods":["generateContent","countTokens"]},{"name":"models/embedding-001"}],)"
        R"("nextPageToken":"x"})");
    ASSERT_TRUE(models.has_value()) << models.error().message();
    EXPECT_EQ(*models,
              (std::vector<GeminiModelEntry> { { "models/gemini-2.5-flash", { "generateContent", "countTokens" } },
                                               { "models/embedding-001", {} } }));
    EXPECT_EQ(decode_gemini_model_list("{}"), std::vector<GeminiModelEntry>());

    // In turn: an entry without a name, a number among the methods, and text where the array
    // belongs.
    for (const char* broken :
         { R"({"models":[{"displayName":"x"}]})", R"({"models":[{"name":"m","supportedGenerationMethods":[1]}]})",
           R"({"models":"all"})" }) {
        SCOPED_TRACE(broken);
        auto result = decode_gemini_model_list(broken);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().kind(), CloudErrorKind::Response);
    }
}

// The reader once marked duplicates with this key inside the parsed object. An answer
// holding it, with any value, is one more member to ignore: it can neither break the
// decoding (a number there used to end the process) nor make up a duplicate.
TEST(AnswerDecoding, AKeyInTheAnswerCannotForgeOrBreakDuplicateDetection)
{
    const std::string forged = R"("\u0000tobrin-duplicates\u0000")";
    for (const char* value : { "5", "[5]", "{}", "null", R"(["data"])", R"(["id"])" }) {
        SCOPED_TRACE(value);
        // Puts the key both beside data and inside the entry, so the two levels of the answer are
        // tested with each value.
        auto ids = decode_model_id_list("{" + forged + ":" + value + R"(,"data":[{"id":"a",)" + forged + ":" + value
                                        + "}]}");
        ASSERT_TRUE(ids.has_value()) << ids.error().message();
        EXPECT_EQ(*ids, std::vector<std::string> { "a" });
    }
}

TEST(AnswerDecoding, OnlyANamedMemberGivenTwiceIsRefused)
{
    EXPECT_EQ(decode_model_id_list(R"({"data":[{"id":"a","id":"b"}]})"),
              std::unexpected(CloudError::response("duplicate field \"id\"")));
    EXPECT_EQ(decode_model_id_list(R"({"data":[],"data":[{"id":"a"}]})"),
              std::unexpected(CloudError::response("duplicate field \"data\"")));
    // Both arrays are empty here: a repeat is refused even when its values agree.
    EXPECT_EQ(decode_gemini_model_list(R"({"models":[{"name":"m","supportedGenerationMethods":[],)"
                                       R"("supportedGenerationMethods":[]}]})"),
              std::unexpected(CloudError::response("duplicate field \"supportedGenerationMethods\"")));
    // Members the record does not name may come twice.
    EXPECT_EQ(decode_model_id_list(R"({"object":"list","object":"x","data":[{"id":"a","owned_by":1,"owned_by":2}]})"),
              std::vector<std::string> { "a" });
}

} // namespace
