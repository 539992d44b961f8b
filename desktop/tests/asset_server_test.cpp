/*
 * Runs request paths through serve_app_request against a small embedded table. A path is decoded
 * and tried as a key, then through a chain of fallbacks ending at the main page; the row found is
 * decompressed, and a page also gets a security policy built from the configured one and its
 * script hashes. Captured logs show which fallbacks were tried. Other tests swap in an empty or a
 * damaged table to reach the 500 answers.
 */
#include "desktop/asset_server.h"

#include "tobrin-base/testing/log_capture.h"

#include <gtest/gtest.h>

#include <array>

namespace tobrin::generated {
desktop::EmbeddedAssets fixture_assets();
}

namespace tobrin::desktop {
namespace {

using testing::LogCapture;

// Has no script-src on purpose of the tests below: the policy sent with a page must gain one.
constexpr std::string_view kPolicy = "default-src 'self'; img-src 'self' asset: http://asset.localhost data:; "
                                     "style-src 'self' 'unsafe-inline'";

std::string page(std::string_view key)
{
    // The key must exist in the fixture, as the result is dereferenced unchecked.
    return *generated::fixture_assets().get(key);
}

struct ServeCase {
    std::string_view request;
    std::string_view served_key; // the table row whose content comes back
};

// Each row is one way a window can ask for a page or a file.
constexpr ServeCase kServeCases[] = {
    { "/", "/index.html" },
    { "", "/index.html" },
    { "/index.html", "/index.html" },
    { "/index.html/", "/index.html" },
    { "/overlay", "/overlay.html" }, // through the ".html" fallback
    { "/overlay.html", "/overlay.html" },
    { "/settings", "/index.html" },   // no such file: the main page
    { "/INDEX.HTML", "/index.html" }, // another key, so the last fallback
    { "/assets/app.js", "/assets/app.js" },
    { "/assets%2Fapp.js", "/assets/app.js" }, // percent-decoded before the look-up
    { "/../index.html", "/index.html" },      // never a file path: only table keys exist
};

TEST(ServeAppRequest, AnswersEachPathWithTheRightRow)
{
    auto assets = generated::fixture_assets();
    for (const auto& c : kServeCases) {
        SCOPED_TRACE(c.request);
        auto response = serve_app_request(assets, std::string(kPolicy), c.request);
        // A path without a row of its own still answers 200, with the main page as its body.
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(response.body, page(c.served_key));
    }
}

TEST(ServeAppRequest, LogsEachFallbackAtDebug)
{
    LogCapture logs;
    // Debug records must be let through before the request is made, or there would be nothing to
    // capture.
    base::set_max_log_level(base::LogLevel::Debug);
    serve_app_request(generated::fixture_assets(), std::string(kPolicy), "/settings");
    // The order of the fallbacks for "/settings": the name with ".html", then an index page in a
    // folder of that name, then the main page. The messages leave out the leading slash.
    EXPECT_TRUE(logs.contains("asset `settings` not found; fallback to settings.html"));
    EXPECT_TRUE(logs.contains("asset `settings` not found; fallback to settings/index.html"));
    EXPECT_TRUE(logs.contains("asset `settings` not found; fallback to index.html"));
    for (const auto& record : logs.records())
        EXPECT_EQ(record.level, base::LogLevel::Debug);
}

TEST(ServeAppRequest, ContentTypes)
{
    auto assets = generated::fixture_assets();
    struct Case {
        std::string_view path, type;
    };
    for (auto c :
         { Case { "/index.html", "text/html" }, Case { "/assets/app.js", "text/javascript" },
           Case { "/assets/logo.png", "image/png" }, Case { "/assets/font.woff2", "application/font-woff" } }) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(serve_app_request(assets, std::nullopt, c.path).content_type, c.type);
    }
    EXPECT_EQ(asset_content_type("/a.css", "body{}"), "text/css");
    // An unknown extension with plain content ends at the generic binary type.
    EXPECT_EQ(asset_content_type("/data.bin", "x"), "application/octet-stream");
}

TEST(ServeAppRequest, PagesCarryThePolicyWithTheScriptHashes)
{
    auto assets = generated::fixture_assets();
    auto hashes = assets.script_hashes("/index.html");
    ASSERT_EQ(hashes.size(), 1u);
    // 53 is 8 characters for the opening quote and "sha256-", 44 for the 32-byte digest in base64,
    // and 1 for the closing quote. 32 bytes leave one "=" of padding, hence the ending checked
    // below.
    EXPECT_EQ(hashes[0].size(), 53u);
    EXPECT_TRUE(hashes[0].starts_with("'sha256-") && hashes[0].ends_with("='"));

    auto response = serve_app_request(assets, std::string(kPolicy), "/");
    ASSERT_TRUE(response.content_security_policy);
    // The configured directives come first and unchanged; the missing ones follow, even though
    // default-src is set.
    EXPECT_EQ(*response.content_security_policy,
              "default-src 'self'; img-src 'self' asset: http://asset.localhost data:; "
              "style-src 'self' 'unsafe-inline'; script-src 'self' "
                  + hashes[0] + "; object-src 'none'; base-uri 'none'; form-action 'none'");
    // Only pages get a policy; without a configured one nothing is added.
    EXPECT_FALSE(serve_app_request(assets, std::string(kPolicy), "/assets/app.js").content_security_policy);
    EXPECT_FALSE(serve_app_request(assets, std::nullopt, "/").content_security_policy);
}

TEST(PageSecurityPolicy, KeepsAConfiguredScriptSourceAndPutsSelfFirst)
{
    std::array<std::string, 2> hashes { "'sha256-a'", "'sha256-b'" };
    // 'sha256-a' is already configured, so only 'sha256-b' is appended. The configured object-src
    // stays as it is, and only the directives still missing are added.
    EXPECT_EQ(page_security_policy("script-src 'sha256-a' https://x; object-src 'self'", hashes),
              "script-src 'self' 'sha256-a' https://x 'sha256-b'; object-src 'self'; base-uri 'none'; "
              "form-action 'none'");
    EXPECT_EQ(page_security_policy("", {}),
              "script-src 'self'; object-src 'none'; base-uri 'none'; form-action 'none'");
}

TEST(ServeAppRequest, NoPageAtAllAnswers500)
{
    LogCapture logs;
    // With no rows even the last fallback, the main page, fails.
    EmbeddedAssets empty;
    auto response = serve_app_request(empty, std::string(kPolicy), "/missing");
    EXPECT_EQ(response.status, 500);
    EXPECT_EQ(response.content_type, "text/plain");
    EXPECT_EQ(response.body, "asset not found: missing");
    EXPECT_TRUE(logs.contains("asset not found: missing"));
}

TEST(EmbeddedAssets, ADamagedStreamIsTreatedAsAbsent)
{
    auto fixture = generated::fixture_assets();
    std::vector<EmbeddedAsset> rows;
    for (const auto& row : fixture.list())
        rows.push_back(row);
    // Declared outside the loop so that the damaged bytes are still alive when the table below
    // reads its rows.
    std::vector<std::uint8_t> truncated;
    std::vector<std::uint8_t> with_garbage;
    std::vector<std::uint8_t> noise(64, 0x5a);
    // Three kinds of damage: a stream cut short by three bytes, a complete stream with one byte
    // too many, and bytes that are no stream at all. The logo keeps its bytes, to show that one
    // bad row does not spoil the others.
    for (auto& row : rows) {
        if (row.key == "/index.html") {
            truncated.assign(row.stored.begin(), row.stored.end() - 3);
            row.stored = truncated;
        } else if (row.key == "/overlay.html") {
            with_garbage.assign(row.stored.begin(), row.stored.end());
            with_garbage.push_back(0);
            row.stored = with_garbage;
        } else if (row.key == "/assets/app.js") {
            row.stored = noise;
        }
    }
    EmbeddedAssets damaged(rows, {}, {});
    EXPECT_FALSE(damaged.get("/index.html"));
    EXPECT_FALSE(damaged.get("/overlay.html"));
    EXPECT_FALSE(damaged.get("/assets/app.js"));
    EXPECT_TRUE(damaged.get("/assets/logo.png"));

    // With the main page damaged, a miss has nowhere to fall back to.
    LogCapture logs;
    // No row matches "/nothing", and the main page that would stand in for it does not decompress.
    EXPECT_EQ(serve_app_request(damaged, std::nullopt, "/nothing").status, 500);
    // The ".html" fallback finds no usable row either.
    EXPECT_EQ(serve_app_request(damaged, std::nullopt, "/overlay").status, 500);
}

TEST(EmbeddedAssets, LookUpIsExactAndDecompressesEachTime)
{
    auto assets = generated::fixture_assets();
    // A key includes its leading slash, and a shortened name does not match; the fallbacks belong
    // to serve_app_request, not to the table.
    EXPECT_FALSE(assets.get("index.html"));
    EXPECT_FALSE(assets.get("/index.htm"));
    auto first = assets.get("/assets/app.js");
    auto second = assets.get("/assets/app.js");
    ASSERT_TRUE(first && second);
    // Both results are alive here, so different addresses prove two separate buffers and not one
    // shared cached copy.
    EXPECT_NE(first->data(), second->data());
    EXPECT_NE(first->find("moduleScriptRan"), std::string::npos);
}

} // namespace
} // namespace tobrin::desktop
