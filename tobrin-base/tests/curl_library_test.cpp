#include "tobrin-base/curl_library.h"
#include "tobrin-base/http.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace tobrin::base {
namespace {

// libcurl is opened by the first transfer. A library that is absent, or one that is not
// libcurl, is a LibraryOpen error naming it: the transfer fails with it, and nothing
// calls through an empty slot.
TEST(CurlLibrary, WhatCannotServeIsAnErrorNamingIt)
{
    struct Case {
        const char* what;
        const char* name;
        const char* detail;
    } cases[] = {
        { "absent", "libcurl-absent.so.4", "libcurl-absent.so.4" },
        // The first function of the list that libz lacks.
        { "another library", "libz.so.1", "libz.so.1 has no curl_global_init" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto opened = open_curl_library(c.name);
        ASSERT_FALSE(opened.has_value());
        EXPECT_EQ(opened.error().kind(), BaseErrorKind::LibraryOpen);
        EXPECT_NE(opened.error().detail().find(c.detail), std::string::npos) << opened.error().detail();
    }
}

// The name is the SONAME of the libcurl the build linked against, and every function we
// call is found in it.
TEST(CurlLibrary, TheBuildsLibraryOpensWithEveryFunction)
{
    EXPECT_EQ(curl_library_name(), TOBRIN_CURL_SONAME);
    EXPECT_EQ(curl_library_name().rfind("libcurl", 0), 0u) << curl_library_name();
    auto opened = curl_library();
    ASSERT_TRUE(opened.has_value()) << opened.error().detail();
#define TOBRIN_CURL_FILLED(name) EXPECT_NE((*opened)->name, nullptr) << #name;
    TOBRIN_CURL_FUNCTIONS(TOBRIN_CURL_FILLED)
#undef TOBRIN_CURL_FILLED
    // The table is the library's own: an address parsed through it comes back normalised.
    const CurlApi& curl = **opened;
    CURLU* url = curl.curl_url();
    ASSERT_NE(url, nullptr);
    ASSERT_EQ(curl.curl_url_set(url, CURLUPART_URL, "HTTP://example.org", 0), CURLUE_OK);
    char* text = nullptr;
    ASSERT_EQ(curl.curl_url_get(url, CURLUPART_URL, &text, 0), CURLUE_OK);
    EXPECT_STREQ(text, "http://example.org/");
    curl.curl_free(text);
    curl.curl_url_cleanup(url);
}

bool libcurl_is_mapped()
{
    std::ifstream in("/proc/self/maps");
    std::string map(std::istreambuf_iterator<char>(in), {});
    return map.find("/" + curl_library_name()) != std::string::npos;
}

// Clients are made at start-up (updates, the model store, cloud services): making one
// must not load libcurl and its TLS and protocol libraries, only its first request may.
// Run in a fresh process, which no other test has opened libcurl in.
TEST(CurlLibrary, AClientOpensItWithItsFirstRequestNotBefore)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            auto client = HttpClient::create({});
            if (!client || libcurl_is_mapped())
                std::exit(1);
            // Refused before anything is sent, yet read by libcurl's address parser.
            HttpRequest request;
            request.url = "ftp://localhost/file";
            auto answer = (*client)->fetch(request);
            if (answer || answer.error().kind != HttpFailureKind::Refused)
                std::exit(2);
            std::exit(libcurl_is_mapped() ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace tobrin::base
