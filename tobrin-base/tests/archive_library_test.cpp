#include "tobrin-base/archive_library.h"

#include <gtest/gtest.h>

namespace tobrin::base {
namespace {

// libarchive is opened by the first unpacking. A library that is absent, or one that is
// not libarchive, is a LibraryOpen error naming it: the unpacking fails with it, and
// nothing calls through an empty slot.
TEST(ArchiveLibrary, WhatCannotServeIsAnErrorNamingIt)
{
    struct Case {
        const char* what;
        const char* name;
        const char* detail;
    } cases[] = {
        { "absent", "libarchive-absent.so.13", "libarchive-absent.so.13" },
        // The first function of the list that libz lacks.
        { "another library", "libz.so.1", "libz.so.1 has no archive_read_new" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto opened = open_archive_library(c.name);
        ASSERT_FALSE(opened.has_value());
        EXPECT_EQ(opened.error().kind(), BaseErrorKind::LibraryOpen);
        EXPECT_NE(opened.error().detail().find(c.detail), std::string::npos) << opened.error().detail();
    }
}

// The name is the SONAME of the libarchive the build linked against, and every function
// we call is found in it.
TEST(ArchiveLibrary, TheBuildsLibraryOpensWithEveryFunction)
{
    EXPECT_EQ(archive_library_name(), TOBRIN_ARCHIVE_SONAME);
    EXPECT_EQ(archive_library_name().rfind("libarchive.so.", 0), 0u) << archive_library_name();
    auto opened = archive_library();
    ASSERT_TRUE(opened.has_value()) << opened.error().detail();
#define TOBRIN_ARCHIVE_FILLED(name) EXPECT_NE((*opened)->name, nullptr) << #name;
    TOBRIN_ARCHIVE_FUNCTIONS(TOBRIN_ARCHIVE_FILLED)
#undef TOBRIN_ARCHIVE_FILLED
    // The table is the library's own: a reader made through it reads, and reports what
    // it could not open.
    const ArchiveApi& api = **opened;
    archive* reader = api.archive_read_new();
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(api.archive_read_support_format_tar(reader), ARCHIVE_OK);
    EXPECT_NE(api.archive_read_open_filename(reader, "/nonexistent/model.tar.bz2", 8192), ARCHIVE_OK);
    EXPECT_GT(api.archive_errno(reader), 0);
    EXPECT_EQ(api.archive_read_free(reader), ARCHIVE_OK);
}

} // namespace
} // namespace tobrin::base
