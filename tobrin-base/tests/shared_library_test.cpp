#include "tobrin-base/shared_library.h"

#include "tobrin-base/testing/temp_folder.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

using tobrin::base::open_shared_library;

// A library the system knows by its name opens, and the handle finds its functions.
TEST(SharedLibrary, OpensASystemLibraryByItsName)
{
    auto opened = open_shared_library("libz.so.1");
    ASSERT_TRUE(opened.has_value()) << opened.error().detail();
    EXPECT_NE(::dlsym(*opened, "zlibVersion"), nullptr);
    ::dlclose(*opened);
}

// What cannot be opened is an error that names what was asked for, never a null handle
// passed off as a library.
TEST(SharedLibrary, RefusalsNameTheLibrary)
{
    tobrin::testing::TempFolder folder;
    auto not_a_library = folder / "libfake.so.1";
    tobrin::testing::write_text(not_a_library, "not an ELF file");
    struct Case {
        const char* what;
        std::string name;
        std::string named;
    } cases[] = {
        { "a name nothing holds", "libtobrin-absent.so.7", "libtobrin-absent.so.7" },
        { "a path to nothing", (folder / "libabsent.so").string(), (folder / "libabsent.so").string() },
        { "a path to a file that is no library", not_a_library.string(), not_a_library.string() },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto opened = open_shared_library(c.name);
        ASSERT_FALSE(opened.has_value());
        EXPECT_EQ(opened.error().kind(), tobrin::base::BaseErrorKind::LibraryOpen);
        EXPECT_NE(opened.error().detail().find(c.named), std::string::npos) << opened.error().detail();
    }
}
