/*
 * Checks two text parsers: one turns a string into a semantic version that can be ordered, the
 * other turns a release manifest in JSON into a version, optional notes and date, and packages
 * keyed by platform. Both return a result that holds a value or nothing usable, and a refused
 * manifest also carries a kind and a detail text that the tests compare word for word. The tests
 * share no state and touch neither disk nor network.
 */
#include "desktop/update_manifest.h"

#include <gtest/gtest.h>

#include <string_view>

using tobrin::desktop::parse_update_manifest;
using tobrin::desktop::SemanticVersion;
using tobrin::desktop::UpdateErrorKind;

namespace {

SemanticVersion version(std::string_view text)
{
    auto parsed = SemanticVersion::parse(text);
    EXPECT_TRUE(parsed.has_value()) << text;
    // The argument of value_or is evaluated even when `parsed` holds a version, so "0.0.0" must
    // itself parse. After a failed expectation it lets the comparison go on with a real value
    // instead of reading an empty result.
    return parsed.value_or(*SemanticVersion::parse("0.0.0"));
}

} // namespace

// The precedence list of semver.org (section 11), then numeric parts that a
// comparison of texts would put in the wrong order.
TEST(SemanticVersion, OrdersAsTheSemanticVersioningRulesDo)
{
    constexpr std::string_view kAscending[] = {
        "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",
        "1.0.0",       "1.9.0",         "1.10.0",           "1.11.0",     "2.0.0",
    };
    // Neighbours are compared both ways, so the table must stay sorted and free of equal entries.
    for (std::size_t i = 0; i + 1 < std::size(kAscending); ++i) {
        SCOPED_TRACE(std::string(kAscending[i]) + " < " + std::string(kAscending[i + 1]));
        EXPECT_LT(version(kAscending[i]), version(kAscending[i + 1]));
        EXPECT_GT(version(kAscending[i + 1]), version(kAscending[i]));
    }
    // Build metadata takes no part in precedence; a leading "v" is only decoration.
    EXPECT_EQ(version("1.0.0+build.5"), version("1.0.0"));
    EXPECT_EQ(version("v0.2.0"), version("0.2.0"));
}

TEST(SemanticVersion, RefusesWhatIsNotAVersion)
{
    // The last row is above 18446744073709551615, the largest 64-bit number, so an overflowing
    // part must be refused and not wrapped around.
    for (std::string_view text : { "", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.3-", "1.2.3-01", "1.2.3-a..b", "1.2.x",
                                   "1.2.3+", "-1.2.3", "1.2.3 ", "99999999999999999999.0.0" }) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(SemanticVersion::parse(text).has_value());
    }
}

TEST(UpdateManifest, ReadsTheReleaseAndItsPackages)
{
    auto manifest = parse_update_manifest(R"({"version":"0.2.0","notes":"Faster.","pub_date":"2025-01-31T12:00:00Z",
        "platforms":{"linux-x86_64":{"url":"https://example.org/a.tar.gz","signature":"c2ln"},
                     "windows-x86_64":{"url":"https://example.org/a.msi"}},"extra":1})");
    ASSERT_TRUE(manifest.has_value()) << manifest.error().message();
    EXPECT_EQ(manifest->version, "0.2.0");
    EXPECT_EQ(manifest->notes, "Faster.");
    EXPECT_EQ(manifest->pub_date, "2025-01-31T12:00:00Z");
    ASSERT_EQ(manifest->platforms.size(), 2u);
    EXPECT_EQ(manifest->platforms.at("linux-x86_64").url, "https://example.org/a.tar.gz");
    EXPECT_EQ(manifest->platforms.at("linux-x86_64").signature, "c2ln");
    EXPECT_EQ(manifest->platforms.at("windows-x86_64").signature, "") << "no signature is listed as none";

    // A null "notes" and an absent "pub_date" read alike, as no value. An empty "platforms" object
    // is accepted here, while a missing one is refused in the next test.
    auto bare = parse_update_manifest(R"({"version":"0.2.0","notes":null,"platforms":{}})");
    ASSERT_TRUE(bare.has_value());
    EXPECT_FALSE(bare->notes.has_value());
    EXPECT_FALSE(bare->pub_date.has_value());
}

TEST(UpdateManifest, RefusesAManifestItCannotTrustToRead)
{
    struct Case {
        std::string_view text;
        std::string_view detail;
    };
    const Case cases[] = {
        { "not json", "" },
        { "[]", "not a JSON object" },
        { R"({"platforms":{}})", "has no \"version\"" },
        { R"({"version":"latest","platforms":{}})", "\"latest\" is not a version" },
        { R"({"version":2,"platforms":{}})", "\"version\" is not a text" },
        { R"({"version":"0.2.0"})", "\"platforms\" is missing or not an object" },
        { R"({"version":"0.2.0","notes":5,"platforms":{}})", "\"notes\" is not a string" },
        { R"({"version":"0.2.0","platforms":{"linux-x86_64":"x"}})", "platform linux-x86_64 is not an object" },
        { R"({"version":"0.2.0","platforms":{"linux-x86_64":{"signature":"s"}}})",
          "platform linux-x86_64 has no \"url\"" },
        // A key given twice could show one version to one reader and another to us.
        { R"({"version":"0.2.0","version":"9.0.0","platforms":{}})", "" },
    };
    // A row with an empty detail is checked by its kind alone.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto manifest = parse_update_manifest(c.text);
        ASSERT_FALSE(manifest.has_value());
        EXPECT_EQ(manifest.error().kind(), UpdateErrorKind::BadManifest);
        if (!c.detail.empty()) {
            EXPECT_EQ(manifest.error().detail(), c.detail);
        }
    }
}
