#pragma once

// FFmpeg, opened the first time a file is decoded. Most runs of the program never decode
// a file, and FFmpeg's libraries pull in some fifty more: linking them would make every
// start pay for loading and relocating all of them, and keep them resident while idle.
//
// Only audio_file.cpp and its tests include this: FFmpeg's headers stay out of everything
// else.

#include "tobrin-audio/audio_error.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
}

#include <expected>
#include <memory>
#include <string>

namespace tobrin::audio {

// Every FFmpeg function we call, with the library that holds it.
#define TOBRIN_FFMPEG_FUNCTIONS(X) \
    X(avutil, av_strerror) \
    X(avutil, av_log_set_callback) \
    X(avutil, av_malloc) \
    X(avutil, av_free) \
    X(avutil, av_freep) \
    X(avutil, av_dict_set) \
    X(avutil, av_dict_free) \
    X(avutil, av_frame_alloc) \
    X(avutil, av_frame_free) \
    X(avutil, av_frame_unref) \
    X(avutil, av_sample_fmt_is_planar) \
    X(avutil, av_get_packed_sample_fmt) \
    X(avcodec, av_packet_alloc) \
    X(avcodec, av_packet_free) \
    X(avcodec, av_packet_unref) \
    X(avcodec, avcodec_find_decoder) \
    X(avcodec, avcodec_get_name) \
    X(avcodec, avcodec_alloc_context3) \
    X(avcodec, avcodec_free_context) \
    X(avcodec, avcodec_parameters_to_context) \
    X(avcodec, avcodec_open2) \
    X(avcodec, avcodec_send_packet) \
    X(avcodec, avcodec_receive_frame) \
    X(avformat, avio_alloc_context) \
    X(avformat, avio_context_free) \
    X(avformat, avformat_alloc_context) \
    X(avformat, avformat_open_input) \
    X(avformat, avformat_close_input) \
    X(avformat, av_read_frame)

// The functions' types come from the headers we compile against; the symbols themselves
// are only looked up at run time.
struct FfmpegApi {
#define TOBRIN_FFMPEG_SLOT(library, name) decltype(&::name) name { nullptr };
    TOBRIN_FFMPEG_FUNCTIONS(TOBRIN_FFMPEG_SLOT)
#undef TOBRIN_FFMPEG_SLOT
};

// The file names of the three libraries. The structures we read (AVFrame, AVStream, ...)
// change layout only with a library's major version, so the names carry the major
// versions of the headers this build was compiled against: another major version is
// never opened in their place.
struct FfmpegLibraryNames {
    std::string avutil;
    std::string avcodec;
    std::string avformat;
};
FfmpegLibraryNames ffmpeg_library_names();

// Opens the libraries and looks up every function. A library that cannot be opened, or
// lacks a function, is a Decode error naming it; whatever was opened is closed again.
// On success the libraries stay open for the rest of the process.
std::expected<std::unique_ptr<const FfmpegApi>, AudioError> open_ffmpeg_library(const FfmpegLibraryNames&);

// The libraries of ffmpeg_library_names(), opened by the first call (concurrent first
// calls wait for it). A failure is logged once and returned to every caller.
std::expected<const FfmpegApi*, AudioError> ffmpeg_library();

} // namespace tobrin::audio
