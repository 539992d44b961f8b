// A program waiting hidden holds only what waiting needs. FFmpeg (files picked for
// transcription), onnxruntime (the voice-activity model, sherpa models) and sherpa-onnx
// are opened when first used: loading them at start cost a third of a second and tens
// of megabytes that most runs never use. So are libcurl (the first transfer), with
// the TLS and protocol libraries it pulls in, libarchive (the first unpacking), OpenCC
// (the first Chinese script conversion) and CLD2 (the first language identification).

#include "app/program/tests/program_under_test.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#ifndef TOBRIN_PROGRAM
#error "TOBRIN_PROGRAM must name the tobrin program"
#endif

namespace {

using namespace tobrin::testing;

std::string memory_map_of(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/maps");
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(ProgramAtRest, HoldsNoLibraryThatIsOpenedOnFirstUse)
{
    if (!desktop_available())
        GTEST_SKIP() << "needs the test desktop (scripts/with-desktop)";
    Sandbox sandbox;
    FileWatch log(sandbox.log_file());
    Program tobrin(TOBRIN_PROGRAM, { "--start-hidden" }, sandbox);
    ASSERT_TRUE(tobrin.started());
    // Told once start-up has set up the tray, after the core and its models were made.
    ASSERT_TRUE(log.wait_for("notice no_tray_host"));

    std::string map = memory_map_of(tobrin.pid());
    ASSERT_NE(map.find("/libtobrin-program.so"), std::string::npos) << "not the program's map";
    for (const char* library :
         { "/libavformat.so", "/libavcodec.so", "/libavutil.so", "/libonnxruntime.so", "/libsherpa-onnx-c-api.so",
           "/libcurl.so", "/libcurl-gnutls.so", "/libarchive.so", "/libopencc.so", "/libcld2.so" })
        EXPECT_EQ(map.find(library), std::string::npos) << library << " is loaded while the program waits";
    EXPECT_FALSE(tobrin.wait_exit(0ms)) << "the program ended";
}

} // namespace
