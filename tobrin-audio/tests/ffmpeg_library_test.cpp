#include "tobrin-audio/ffmpeg_library.h"

#include <gtest/gtest.h>

namespace tobrin::audio {
namespace {

// FFmpeg is opened by the first decode. A library that is absent, or one that is not
// the FFmpeg library it stands for, is a Decode error naming it: the file's decoding
// fails with it, and nothing calls through an empty slot.
TEST(FfmpegLibrary, WhatCannotServeIsADecodeErrorNamingIt)
{
    const FfmpegLibraryNames real = ffmpeg_library_names();
    FfmpegLibraryNames absent_format = real;
    absent_format.avformat = "libavformat-absent.so.1";
    FfmpegLibraryNames wrong_codec = real;
    wrong_codec.avcodec = "libz.so.1";
    struct Case {
        const char* what;
        FfmpegLibraryNames names;
        const char* detail;
    } cases[] = {
        { "absent", absent_format, "libavformat-absent.so.1" },
        // The first function of the list that libz lacks.
        { "another library", wrong_codec, "libz.so.1 has no av_packet_alloc" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto opened = open_ffmpeg_library(c.names);
        ASSERT_FALSE(opened.has_value());
        EXPECT_EQ(opened.error().kind(), AudioErrorKind::Decode);
        EXPECT_NE(opened.error().detail().find(c.detail), std::string::npos) << opened.error().detail();
    }
}

// The names carry the major versions of the headers we compiled against, and every
// function we call is found in them.
TEST(FfmpegLibrary, TheBuildsLibrariesOpenWithEveryFunction)
{
    const FfmpegLibraryNames names = ffmpeg_library_names();
    EXPECT_EQ(names.avutil, "libavutil.so." + std::to_string(LIBAVUTIL_VERSION_MAJOR));
    EXPECT_EQ(names.avcodec, "libavcodec.so." + std::to_string(LIBAVCODEC_VERSION_MAJOR));
    EXPECT_EQ(names.avformat, "libavformat.so." + std::to_string(LIBAVFORMAT_VERSION_MAJOR));
    auto opened = open_ffmpeg_library(names);
    ASSERT_TRUE(opened.has_value()) << opened.error().message();
#define TOBRIN_FFMPEG_FILLED(library, name) EXPECT_NE((*opened)->name, nullptr) << #name;
    TOBRIN_FFMPEG_FUNCTIONS(TOBRIN_FFMPEG_FILLED)
#undef TOBRIN_FFMPEG_FILLED
    // The table is the one the library itself hands out: calling through it works.
    EXPECT_STREQ((*opened)->avcodec_get_name(AV_CODEC_ID_FLAC), "flac");
}

} // namespace
} // namespace tobrin::audio
