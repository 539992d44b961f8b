/*
 * Runs the Gemini calls against a scripted server on the loopback. A test queues the answer, makes
 * the call, and then checks the returned text or error, or the request that the server recorded.
 * The calls are given no address; that they arrive at the local server is arranged outside the
 * test bodies. The last test needs no server: it walks a list of language codes and checks the
 * labels made from them.
 */
#include "scripted_server.h"

#include "tobrin-cloud/gemini.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <array>

using namespace tobrin::cloud;
using tobrin::cloud::testing::LoopbackTest;
using tobrin::cloud::testing::ScriptedAnswer;
using Json = nlohmann::json;

namespace {

// Passed to each gemini_generate call. A queued answer comes at once, so this is a bound for a
// call that hangs, not a time a passing test waits for.
constexpr std::chrono::seconds kLimit { 15 };

class GeminiTest : public LoopbackTest {
protected:
    // Queues one answer and makes one call that uses it up, so rows run in a loop do not get each
    // other's answers. Key, model and request body are fixed because only the reading of the
    // answer is being tested.
    std::expected<std::string, CloudError> answer_of(std::string body, int status = 200)
    {
        server.answer_json(std::move(body), status);
        return gemini_generate("key", "gemini-flash-latest", R"({"contents":[]})", kLimit);
    }
};

TEST_F(GeminiTest, PostsTheBodyToTheModelWithTheTrimmedKey)
{
    server.answer_json(R"({"candidates":[{"content":{"parts":[{"text":" Hallo "}]}}]})");
    // Three inputs are tidied in this one call: the blanks around the key, the "models/" prefix of
    // the model and the blanks around the reply. The request body is not touched, as the
    // comparison at the end shows.
    auto text = gemini_generate("  AIza-key \n", "models/gemini-2.5-pro", R"({"contents":[{"role":"user"}]})", kLimit);
    ASSERT_TRUE(text.has_value()) << text.error().message();
    EXPECT_EQ(*text, "Hallo");

    auto request = only_request();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/v1beta/models/gemini-2.5-pro:generateContent");
    EXPECT_EQ(request.header("x-goog-api-key"), "AIza-key");
    // Counting catches a key header that is sent twice, which reading a single value by name would
    // not reveal.
    EXPECT_EQ(request.count("x-goog-api-key"), 1u);
    EXPECT_FALSE(request.has("Authorization"));
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    EXPECT_EQ(request.header("User-Agent"), "Tobrin/0.1.0");
    EXPECT_EQ(request.body, R"({"contents":[{"role":"user"}]})");
}

TEST_F(GeminiTest, NamesTheModelAsOnePathSegment)
{
    struct Case {
        const char* model;
        const char* path;
    };
    // A blank model falls back to gemini-flash-latest, and a repeated "models/" prefix is removed
    // each time it occurs. What remains is percent-encoded as one segment: "/" becomes %2F, "?"
    // %3F and "#" %23, while dots stay, so "../" cannot climb out of the path.
    const Case cases[] = {
        { "   ", "/v1beta/models/gemini-flash-latest:generateContent" },
        { "models/models/gemini-x", "/v1beta/models/gemini-x:generateContent" },
        { " gemini-2.0-flash ", "/v1beta/models/gemini-2.0-flash:generateContent" },
        // Whatever the user typed stays inside the model's segment.
        { "../../v1/files?x=1#y", "/v1beta/models/..%2F..%2Fv1%2Ffiles%3Fx%3D1%23y:generateContent" },
        { "tuned model", "/v1beta/models/tuned%20model:generateContent" },
    };
    for (const auto& c : cases) {
        // The smallest answer that counts as a success: a first candidate without content reads as
        // the empty text, so has_value() holds.
        server.answer_json(R"({"candidates":[{}]})");
        EXPECT_TRUE(gemini_generate("key", c.model, "{}", kLimit).has_value());
    }
    auto received = server.requests();
    // Requests are matched to rows by position, so the counts must agree before the loop indexes
    // both.
    ASSERT_EQ(received.size(), std::size(cases));
    for (std::size_t i = 0; i < received.size(); ++i)
        EXPECT_EQ(received[i].target, cases[i].path) << cases[i].model;
}

TEST_F(GeminiTest, ABlankKeySendsNothing)
{
    for (auto key : { "", "  ", "\t\n" })
        EXPECT_EQ(gemini_generate(key, "gemini-flash-latest", "{}", kLimit), std::unexpected(CloudError::no_key()));
    // The error alone could also follow a request that was made; the empty list shows that the key
    // is checked before anything is sent.
    EXPECT_TRUE(server.requests().empty());
}

struct AnswerCase {
    const char* name;
    const char* body;
    // Holds either the text or the error, so one comparison covers both kinds of row. A plain
    // string literal means success and an error has to be wrapped in std::unexpected.
    std::expected<std::string, CloudError> expected;
};

TEST_F(GeminiTest, ReadsTheFirstCandidateOnly)
{
    // A missing candidate and a missing text are different outcomes: with no candidate the call
    // fails and names the block reason if there is one, while a candidate without text succeeds
    // with "". A null text is skipped like an absent one; a number in its place is an error in the
    // next test.
    const AnswerCase cases[] = {
        { "parts joined with nothing between, trimmed as a whole",
          R"({"candidates":[{"content":{"parts":[{"text":" Hello, wor"},{"text":"ld. "}]}}]})", "Hello, world." },
        { "later candidates ignored",
          R"({"candidates":[{"content":{"parts":[{"text":"one"}]}},{"content":{"parts":[{"text":"two"}]}}]})", "one" },
        { "parts without text skipped",
          R"({"candidates":[{"content":{"parts":[{"inlineData":{}},{"text":"a"},{"text":null}]}}]})", "a" },
        { "a first candidate without content is the empty text", R"({"candidates":[{"finishReason":"SAFETY"}]})", "" },
        { "content without parts", R"({"candidates":[{"content":{"role":"model"}}]})", "" },
        { "unknown members ignored",
          R"({"usageMetadata":{"x":1},"candidates":[{"content":{"parts":[{"text":"ok"}]}}]})", "ok" },
        { "a member named like the reader's old duplicate marker ignored",
          R"({"\u0000tobrin-duplicates\u0000":7,"candidates":[{"content":{"parts":[{"text":"ok"}]}}]})", "ok" },
        { "no candidates and a block reason", R"({"candidates":[],"promptFeedback":{"blockReason":"SAFETY"}})",
          std::unexpected(CloudError::response("Gemini returned no text (SAFETY)")) },
        { "an empty object", "{}", std::unexpected(CloudError::response("Gemini returned no text (no candidates)")) },
        { "feedback without a reason", R"({"promptFeedback":{}})",
          std::unexpected(CloudError::response("Gemini returned no text (no candidates)")) },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(answer_of(c.body), c.expected);
    }
}

TEST_F(GeminiTest, AnAnswerOfTheWrongShapeIsAResponseError)
{
    // Being valid JSON is not enough. The row with "text" given twice would read as "b" with a
    // parser that keeps the last duplicate, so repeated members have to be noticed while parsing,
    // also deep inside the answer.
    const char* bodies[] = {
        "<html>not json</html>",
        "",
        R"({"candidates":[]} trailing)",
        R"({"candidates":null})",
        R"({"candidates":{}})",
        R"({"candidates":[{"content":{"parts":[{"text":5}]}}]})",
        R"({"candidates":[{"content":"text"}]})",
        R"({"candidates":[],"candidates":[]})",
        R"({"candidates":[{"content":{"parts":[{"text":"a","text":"b"}]}}]})",
        R"({"candidates":[null]})",
        R"([])",
    };
    for (const char* body : bodies) {
        SCOPED_TRACE(body);
        auto result = answer_of(body);
        ASSERT_FALSE(result.has_value());
        // Only the kind is compared, since the detail differs from body to body; the next check
        // merely requires that there is one.
        EXPECT_EQ(result.error().kind(), CloudErrorKind::Response) << result.error().message();
        EXPECT_FALSE(result.error().detail().empty());
    }
}

TEST_F(GeminiTest, AMalformedAnswerNamesLineAndColumn)
{
    auto result = answer_of("{\n  \"candidates\": [,]\n}");
    ASSERT_FALSE(result.has_value());
    // The stray comma stands after the first line break, so lines are counted from one. The
    // column's value is left open.
    EXPECT_NE(result.error().detail().find("line 2, column"), std::string::npos) << result.error().detail();
}

TEST_F(GeminiTest, UnsuccessfulStatusesMapToTheirErrors)
{
    // The 400 becomes a key error only through its message text, whereas the 429 does so by status
    // alone and its message is dropped.
    EXPECT_EQ(answer_of(R"({"error":{"code":400,"message":"API key not valid. Please pass a valid API key."}})", 400),
              std::unexpected(CloudError::bad_key()));
    EXPECT_EQ(answer_of(R"({"error":{"message":"Resource has been exhausted"}})", 429),
              std::unexpected(CloudError::quota()));
    EXPECT_EQ(answer_of(R"({"error":{"message":"models/x is not found"}})", 404),
              std::unexpected(CloudError::http("HTTP 404: models/x is not found")));
}

TEST_F(GeminiTest, TranscriptionSendsThePromptAndTheRecordingInline)
{
    server.answer_json(R"({"candidates":[{"content":{"parts":[{"text":"Guten Tag."}]}}]})");
    // Five bytes make one full base64 group and a rest of two, hence "UklG" and then "Rv8=" with
    // one padding sign. The 0xFF checks a byte that is not ASCII.
    const std::array<std::byte, 5> wav { std::byte { 'R' }, std::byte { 'I' }, std::byte { 'F' }, std::byte { 'F' },
                                         std::byte { 0xFF } };
    auto text = gemini_transcribe("key", "", "Transcribe this audio verbatim.", wav);
    ASSERT_TRUE(text.has_value()) << text.error().message();
    EXPECT_EQ(*text, "Guten Tag.");

    // The body is compared as text and not as parsed JSON, so the order of the keys and the
    // spelling 0.0 for the temperature are part of what is checked.
    auto request = only_request();
    EXPECT_EQ(request.target, "/v1beta/models/gemini-flash-latest:generateContent");
    // Keys in alphabetical order at every level, as the service's examples write them.
    EXPECT_EQ(request.body, R"({"contents":[{"parts":[{"text":"Transcribe this audio verbatim."},)"
                            R"({"inlineData":{"data":"UklGRv8=","mimeType":"audio/wav"}}],"role":"user"}],)"
                            R"("generationConfig":{"temperature":0.0}})");
}

TEST(NextLanguageLabel, NamesKnownLanguagesAndSkipsPlaceholders)
{
    // Eight codes give five labels. "auto", "" and "MULTI" are skipped whatever their case, " EN "
    // is trimmed before the lookup, and codes without a known name, such as "pt-BR", come back as
    // the lower-cased code alone.
    const std::vector<std::string> codes { " EN ", "auto", "", "pt-BR", "Xx", "de", "MULTI", "ZH" };
    LanguageCodeCursor cursor(codes);
    std::vector<std::string> labels;
    // The cursor keeps the position between calls, and skipped codes are passed over within one
    // call. An empty result therefore means the end of the list and not a skipped entry.
    while (auto label = next_language_label(cursor))
        labels.push_back(*label);
    EXPECT_EQ(labels, (std::vector<std::string> { "English (en)", "pt-br", "xx", "German (de)", "Chinese (zh)" }));
    EXPECT_EQ(next_language_label(cursor), std::nullopt) << "an exhausted cursor stays exhausted";

    const std::vector<std::string> only_multi { "multi" };
    LanguageCodeCursor multi(only_multi);
    EXPECT_EQ(next_language_label(multi), std::nullopt);

    // Lower-casing is Unicode's, not ASCII's.
    const std::vector<std::string> accented { "ÄR" };
    LanguageCodeCursor upper(accented);
    EXPECT_EQ(next_language_label(upper), "är");
}

} // namespace
