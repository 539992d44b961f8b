/*
 * Checks the parts of a cloud call that need no server: the text of each error kind, the mapping
 * of an HTTP status and body to an error, the joining of a base address and a path, and the adding
 * of an API key header. The mapping is driven by a table whose expected values come from the same
 * CloudError factories that the message test compares with literal strings, so a changed wording
 * shows up in that test and not in the table.
 */
#include "tobrin-cloud/cloud_error.h"
#include "tobrin-cloud/http_client.h"

#include <gtest/gtest.h>

using namespace tobrin::cloud;

namespace {

TEST(CloudError, ShowsTheFixedMessageOfEachKind)
{
    // Kinds without a detail have one fixed sentence. The others put the detail after their own
    // colon unchanged, so "HTTP 500: boom" keeps its colon inside the longer message.
    EXPECT_EQ(CloudError::no_key().message(), "no API key is set");
    EXPECT_EQ(CloudError::bad_key().message(), "the API key was rejected");
    EXPECT_EQ(CloudError::network("Connection refused").message(), "could not reach the service: Connection refused");
    EXPECT_EQ(CloudError::quota().message(), "rate limit or quota reached, try again later");
    EXPECT_EQ(CloudError::http("HTTP 500: boom").message(), "the service returned an error: HTTP 500: boom");
    EXPECT_EQ(CloudError::response("no choices in response").message(),
              "unexpected response from the service: no choices in response");
    EXPECT_EQ(CloudError::keychain("provider name is empty").message(), "keychain error: provider name is empty");
}

struct ResponseCase {
    const char* name;
    std::uint16_t status;
    std::string body;
    CloudError expected;
};

// Repeats whole pieces, not bytes: 300 times "é" is 600 bytes but 300 characters, which is the
// difference the length cases depend on. A count of zero gives the empty string.
std::string repeat(std::string_view piece, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i)
        out += piece;
    return out;
}

TEST(CloudErrorFromResponse, MapsStatusAndBodyToTheRightError)
{
    const std::string three_hundred = repeat("a", 300);
    const std::string accented = repeat("é", 300); // two bytes each
    // The rows also settle which source wins. Key texts count only in a 400, and 401, 403 and 429
    // give their error whatever the body says. Otherwise the detail is error.message, then a
    // string under error, then the whole body. Only the whole body is trimmed, which is why "  no
    // such model " keeps its blanks.
    const ResponseCase cases[] = {
        { "key text anywhere in a 400", 400, "  {\"error\": \"API key not valid. Please pass a valid key\"}",
          CloudError::bad_key() },
        { "Gemini's reason code in a 400", 400, "{\"error\":{\"details\":[{\"reason\":\"API_KEY_INVALID\"}]}}",
          CloudError::bad_key() },
        { "key texts are matched with their case", 400, "{\"error\":{\"message\":\"api key not valid\"}}",
          CloudError::http("HTTP 400: api key not valid") },
        { "a key text outside a 400 is an ordinary error", 500, "API key not valid",
          CloudError::http("HTTP 500: API key not valid") },
        { "401", 401, "", CloudError::bad_key() },
        { "403", 403, "{\"error\":{\"message\":\"forbidden\"}}", CloudError::bad_key() },
        { "429", 429, "slow down", CloudError::quota() },
        { "error object with a message, kept untrimmed", 404, "{\"error\":{\"message\":\"  no such model \"}}",
          CloudError::http("HTTP 404:   no such model ") },
        { "error as a string", 404, "{\"error\":\"not found\"}", CloudError::http("HTTP 404: not found") },
        { "numeric message: the whole body, trimmed", 404, " {\"error\":{\"message\":7}} \n",
          CloudError::http("HTTP 404: {\"error\":{\"message\":7}}") },
        { "error object without a message", 404, "{\"error\":{\"code\":404}}",
          CloudError::http("HTTP 404: {\"error\":{\"code\":404}}") },
        { "JSON without an error member", 502, "{\"detail\":\"x\"}", CloudError::http("HTTP 502: {\"detail\":\"x\"}") },
        { "an HTML page between blank lines", 503, "\n\n<html>down</html>\r\n\n",
          CloudError::http("HTTP 503: <html>down</html>") },
        { "an empty body", 500, "", CloudError::http("HTTP 500: ") },
        { "exactly 300 characters stay whole", 500, three_hundred, CloudError::http("HTTP 500: " + three_hundred) },
        { "301 characters are cut", 500, three_hundred + "b", CloudError::http("HTTP 500: " + three_hundred + "...") },
        { "multi-byte characters count once and are never split", 500, accented + "ü",
          CloudError::http("HTTP 500: " + accented + "...") },
        { "bytes that are not UTF-8 become replacement characters", 500, "bad \xff byte",
          CloudError::http("HTTP 500: bad \xEF\xBF\xBD byte") },
        { "a redirect that was not followed", 302, "", CloudError::http("HTTP 302: ") },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The streamed part runs only when the comparison fails; it calls the function again to
        // print the message as text.
        EXPECT_EQ(cloud_error_from_response(c.status, c.body), c.expected)
            << cloud_error_from_response(c.status, c.body).message();
    }
}

TEST(JoinUrl, JoinsWithExactlyOneSlash)
{
    EXPECT_EQ(join_url("https://api.example.com/v1", "models"), "https://api.example.com/v1/models");
    EXPECT_EQ(join_url("https://api.example.com/v1///", "///chat/completions"),
              "https://api.example.com/v1/chat/completions");
    // Only the slashes at the seam are touched: the doubled "v1" is not merged and the query
    // passes through as it is.
    EXPECT_EQ(join_url("http://localhost:11434/v1/", "v1/models?limit=1000"),
              "http://localhost:11434/v1/v1/models?limit=1000");
    // An empty base still gets the slash. The result has no scheme, and send_cloud_request refuses
    // such an address.
    EXPECT_EQ(join_url("", "models"), "/models");
}

TEST(WithBearerAuth, AddsTheTrimmedKeyOnlyWhenThereIsOne)
{
    auto with_key = with_bearer_auth({}, "  sk-abc \n");
    // This has to be an ASSERT, because the lines below index the first header.
    ASSERT_EQ(with_key.headers.size(), 1u);
    EXPECT_EQ(with_key.headers[0].name, "Authorization");
    EXPECT_EQ(with_key.headers[0].value, "Bearer sk-abc");
    EXPECT_EQ(with_key.headers[0].sensitive, Sensitive::Yes);

    // Keys pasted from web pages bring Unicode blanks along; bytes that are not
    // UTF-8 are not blanks.
    EXPECT_EQ(with_bearer_auth({}, "\u00A0sk-abc\u3000\u2028").headers.at(0).value, "Bearer sk-abc");
    // The blanks here lie inside the key: trimming stops at 0xFF in front and at the lone 0xC3 at
    // the end, so both spaces next to "sk" stay.
    EXPECT_EQ(with_bearer_auth({}, "\xFF sk \xC3").headers.at(0).value, "Bearer \xFF sk \xC3");

    // A blank key adds no header at all, not an empty "Bearer "; the keyless redirect test of the
    // HTTP client builds on this.
    EXPECT_TRUE(with_bearer_auth({}, " \t ").headers.empty());
    EXPECT_TRUE(with_bearer_auth({}, "").headers.empty());
}

} // namespace
