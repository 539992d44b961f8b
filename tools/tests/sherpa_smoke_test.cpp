// The prebuilt sherpa-onnx C library and the onnxruntime beside it load and are the
// release we pinned. The C API passes configs as structs whose layout changes between
// releases, so code built against our own declarations is only safe with this version.

#include <gtest/gtest.h>

#include <string>

// Declared here rather than taken from a header: the library ships none, and these
// three are all we need to identify it.
extern "C" {
const char* SherpaOnnxGetVersionStr();
const char* SherpaOnnxGetGitSha1();
const char* SherpaOnnxGetOnnxruntimeVersionStr();
}

namespace {

TEST(SherpaOnnx, IsThePinnedRelease)
{
    const char* version = SherpaOnnxGetVersionStr();
    ASSERT_NE(version, nullptr);
    EXPECT_STREQ(version, "2.0.3");

    const char* sha = SherpaOnnxGetGitSha1();
    ASSERT_NE(sha, nullptr);
    EXPECT_STREQ(sha, "38016c6e");
}

TEST(SherpaOnnx, RunsOnThePinnedOnnxruntime)
{
    // onnxruntime is found through sherpa-onnx's own $ORIGIN rpath; a different copy
    // picked up from the system would show here.
    const char* version = SherpaOnnxGetOnnxruntimeVersionStr();
    ASSERT_NE(version, nullptr);
    EXPECT_STREQ(version, "1.28.2");
}

} // namespace
