#include "tobrin-engine/opencc_library.h"

#include <gtest/gtest.h>

namespace tobrin::engine {
namespace {

// OpenCC is opened by the first conversion. A library that is absent, or one that is not
// OpenCC, is a LibraryOpen error naming it: the text then stays as it was, and nothing
// calls through an empty slot.
TEST(OpenccLibrary, WhatCannotServeIsAnErrorNamingIt)
{
    struct Case {
        const char* what;
        const char* name;
        const char* detail;
    } cases[] = {
        { "absent", "libopencc-absent.so.1.1", "libopencc-absent.so.1.1" },
        // The first function of the list that libz lacks.
        { "another library", "libz.so.1", "libz.so.1 has no opencc_open" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto opened = open_opencc_library(c.name);
        ASSERT_FALSE(opened.has_value());
        EXPECT_EQ(opened.error().kind(), base::BaseErrorKind::LibraryOpen);
        EXPECT_NE(opened.error().detail().find(c.detail), std::string::npos) << opened.error().detail();
    }
}

// The name is the SONAME of the OpenCC the build linked against, every function we call
// is found in it, and a configuration it lacks is refused through its C interface
// rather than thrown.
TEST(OpenccLibrary, TheBuildsLibraryOpensWithEveryFunction)
{
    EXPECT_EQ(opencc_library_name(), TOBRIN_OPENCC_SONAME);
    EXPECT_EQ(opencc_library_name().rfind("libopencc.so.", 0), 0u) << opencc_library_name();
    auto opened = opencc_library();
    ASSERT_TRUE(opened.has_value()) << opened.error().detail();
#define TOBRIN_OPENCC_FILLED(name) EXPECT_NE((*opened)->name, nullptr) << #name;
    TOBRIN_OPENCC_FUNCTIONS(TOBRIN_OPENCC_FILLED)
#undef TOBRIN_OPENCC_FILLED
    EXPECT_EQ((*opened)->opencc_open("tobrin-absent-config.json"), reinterpret_cast<opencc_t>(-1));
    EXPECT_NE((*opened)->opencc_error(), nullptr);
}

} // namespace
} // namespace tobrin::engine
