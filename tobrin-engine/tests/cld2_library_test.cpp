#include "tobrin-engine/cld2_library.h"

#include <gtest/gtest.h>

namespace tobrin::engine {
namespace {

// CLD2 is opened by the first identification. A library that is absent, or one that is
// not CLD2, is a LibraryOpen error naming it: the text then has no guessed language,
// and nothing calls through an empty slot.
TEST(Cld2Library, WhatCannotServeIsAnErrorNamingIt)
{
    struct Case {
        const char* what;
        const char* name;
        const char* detail;
    } cases[] = {
        { "absent", "libcld2-absent.so.0", "libcld2-absent.so.0" },
        { "another library", "libz.so.1", "libz.so.1 has no CLD2::ExtDetectLanguageSummaryCheckUTF8" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto opened = open_cld2_library(c.name);
        ASSERT_FALSE(opened.has_value());
        EXPECT_EQ(opened.error().kind(), base::BaseErrorKind::LibraryOpen);
        EXPECT_NE(opened.error().detail().find(c.detail), std::string::npos) << opened.error().detail();
    }
}

// The name is the SONAME of the CLD2 the build linked against, and the symbols, which
// carry the parameter types of the header we compile against, are found in it.
TEST(Cld2Library, TheBuildsLibraryOpensWithBothFunctions)
{
    EXPECT_EQ(cld2_library_name(), TOBRIN_CLD2_SONAME);
    EXPECT_EQ(cld2_library_name().rfind("libcld2.so.", 0), 0u) << cld2_library_name();
    auto opened = cld2_library();
    ASSERT_TRUE(opened.has_value()) << opened.error().detail();
    ASSERT_NE((*opened)->detect, nullptr);
    ASSERT_NE((*opened)->language_code, nullptr);
    EXPECT_STREQ((*opened)->language_code(CLD2::FRENCH), "fr");
}

} // namespace
} // namespace tobrin::engine
