#include "tobrin-audio/audio_file.h"

#include "tobrin-base/log.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
}

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>

namespace tobrin::audio {
namespace {

// Only the formats we promise; a file that looks like a playlist or a concatenation
// list must not make the demuxer open other files or URLs on our behalf.
constexpr const char* kFormatWhitelist = "wav,mp3,flac,ogg,mov,mp4,m4a,3gp,3g2,mj2,aac";
constexpr std::size_t kIoBufferSize = 64 * 1024;

std::string ffmpeg_text(int code)
{
    std::array<char, AV_ERROR_MAX_STRING_SIZE> text {};
    av_strerror(code, text.data(), text.size());
    return text.data();
}

void route_ffmpeg_logs()
{
    static std::once_flag once;
    std::call_once(once, [] {
        av_log_set_callback([](void*, int level, const char* format, va_list arguments) {
            if (level > AV_LOG_WARNING)
                return;
            std::array<char, 1024> line {};
            std::vsnprintf(line.data(), line.size(), format, arguments);
            std::string_view text(line.data());
            while (text.ends_with('\n'))
                text.remove_suffix(1);
            if (text.empty())
                return;
            if (level <= AV_LOG_ERROR)
                TOBRIN_LOG_ERROR("ffmpeg", "{}", text);
            else
                TOBRIN_LOG_WARN("ffmpeg", "{}", text);
        });
    });
}

// Reads the file through a descriptor we opened ourselves: the path is never handed
// to FFmpeg's protocol layer, which would read "name:rest" as a protocol.
struct FileReader {
    int fd { -1 };
    ~FileReader()
    {
        if (fd >= 0)
            ::close(fd);
    }

    static int read(void* opaque, std::uint8_t* buffer, int size)
    {
        auto* self = static_cast<FileReader*>(opaque);
        for (;;) {
            ssize_t got = ::read(self->fd, buffer, static_cast<std::size_t>(size));
            if (got > 0)
                return static_cast<int>(got);
            if (got == 0)
                return AVERROR_EOF;
            if (errno != EINTR)
                return AVERROR(errno);
        }
    }

    static std::int64_t seek(void* opaque, std::int64_t offset, int whence)
    {
        auto* self = static_cast<FileReader*>(opaque);
        if (whence & AVSEEK_SIZE) {
            struct stat info {};
            if (::fstat(self->fd, &info) != 0)
                return AVERROR(errno);
            return info.st_size;
        }
        off_t at = ::lseek(self->fd, static_cast<off_t>(offset), whence & ~AVSEEK_FORCE);
        return at < 0 ? AVERROR(errno) : static_cast<std::int64_t>(at);
    }
};

struct Demuxer {
    AVFormatContext* format { nullptr };
    AVIOContext* io { nullptr };
    AVCodecContext* codec { nullptr };
    AVPacket* packet { nullptr };
    AVFrame* frame { nullptr };

    ~Demuxer()
    {
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&codec);
        avformat_close_input(&format);
        if (io) {
            av_freep(&io->buffer);
            avio_context_free(&io);
        }
    }
};

// Appends one decoded frame as mono floats.
void append_frame(const AVFrame& frame, std::vector<float>& scratch, std::vector<float>& output)
{
    auto format = static_cast<AVSampleFormat>(frame.format);
    int channels = frame.ch_layout.nb_channels;
    std::size_t frames = static_cast<std::size_t>(frame.nb_samples);
    std::size_t width = std::max(channels, 1);
    bool planar = av_sample_fmt_is_planar(format) != 0;
    scratch.resize(frames * width);
    auto sample = [&](std::size_t f, std::size_t c) -> float {
        const std::uint8_t* plane = planar ? frame.extended_data[c] : frame.extended_data[0];
        std::size_t index = planar ? f : f * width + c;
        switch (av_get_packed_sample_fmt(format)) {
        case AV_SAMPLE_FMT_U8: return (static_cast<float>(plane[index]) - 128.0f) * 0x1p-7f;
        case AV_SAMPLE_FMT_S16: {
            std::int16_t v;
            std::memcpy(&v, plane + index * 2, 2);
            return static_cast<float>(v) * 0x1p-15f;
        }
        case AV_SAMPLE_FMT_S32: {
            std::int32_t v;
            std::memcpy(&v, plane + index * 4, 4);
            return static_cast<float>(v) * 0x1p-31f;
        }
        case AV_SAMPLE_FMT_S64: {
            std::int64_t v;
            std::memcpy(&v, plane + index * 8, 8);
            return static_cast<float>(static_cast<double>(v) * 0x1p-63);
        }
        case AV_SAMPLE_FMT_FLT: {
            float v;
            std::memcpy(&v, plane + index * 4, 4);
            return v;
        }
        case AV_SAMPLE_FMT_DBL: {
            double v;
            std::memcpy(&v, plane + index * 8, 8);
            return static_cast<float>(v);
        }
        default: return 0.0f;
        }
    };
    for (std::size_t f = 0; f < frames; ++f) {
        for (std::size_t c = 0; c < width; ++c)
            scratch[f * width + c] = sample(f, c);
    }
    if (width == 1) {
        output.insert(output.end(), scratch.begin(), scratch.end());
        return;
    }
    float factor = 1.0f / static_cast<float>(width);
    for (std::size_t f = 0; f < frames; ++f) {
        float sum = 0.0f;
        for (std::size_t c = 0; c < width; ++c)
            sum += scratch[f * width + c];
        output.push_back(sum * factor);
    }
}

bool is_supported_sample_format(int format)
{
    switch (av_get_packed_sample_fmt(static_cast<AVSampleFormat>(format))) {
    case AV_SAMPLE_FMT_U8:
    case AV_SAMPLE_FMT_S16:
    case AV_SAMPLE_FMT_S32:
    case AV_SAMPLE_FMT_S64:
    case AV_SAMPLE_FMT_FLT:
    case AV_SAMPLE_FMT_DBL:
        return true;
    default:
        return false;
    }
}

// Decoders report damaged input under many codes (the AAC decoder even under
// EPERM); only these mean something other than a bad packet.
bool is_malformed_packet(int code)
{
    return code != AVERROR(ENOMEM) && code != AVERROR(EINVAL) && code != AVERROR_PATCHWELCOME
        && code != AVERROR(ENOSYS) && code != AVERROR_EXTERNAL && code != AVERROR_BUG;
}

} // namespace

AudioError decode_error_text(int ffmpeg_error)
{
    return AudioError(AudioErrorKind::Decode, ffmpeg_text(ffmpeg_error));
}

AudioError no_audio_decoded_error()
{
    return AudioError(AudioErrorKind::Decode, "no audio decoded");
}

std::expected<DecodedAudio, AudioError> decode_audio_file(const std::filesystem::path& path)
{
    route_ffmpeg_logs();
    FileReader reader;
    reader.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (reader.fd < 0)
        return std::unexpected(AudioError::io(std::error_code(errno, std::generic_category())));
    struct stat info {};
    if (::fstat(reader.fd, &info) == 0 && S_ISDIR(info.st_mode))
        return std::unexpected(AudioError::io(std::make_error_code(std::errc::is_a_directory)));

    Demuxer d;
    auto* buffer = static_cast<std::uint8_t*>(av_malloc(kIoBufferSize));
    if (!buffer)
        return std::unexpected(AudioError::io(std::make_error_code(std::errc::not_enough_memory)));
    d.io = avio_alloc_context(buffer, kIoBufferSize, 0, &reader, &FileReader::read, nullptr, &FileReader::seek);
    if (!d.io) {
        av_free(buffer);
        return std::unexpected(AudioError::io(std::make_error_code(std::errc::not_enough_memory)));
    }
    d.format = avformat_alloc_context();
    if (!d.format)
        return std::unexpected(AudioError::io(std::make_error_code(std::errc::not_enough_memory)));
    d.format->pb = d.io;
    d.format->flags |= AVFMT_FLAG_CUSTOM_IO;

    // The name only serves as a hint while probing: its extension tips close calls.
    std::string hint = path.filename().string();
    AVDictionary* options = nullptr;
    av_dict_set(&options, "format_whitelist", kFormatWhitelist, 0);
    int result = avformat_open_input(&d.format, hint.c_str(), nullptr, &options);
    av_dict_free(&options);
    if (result < 0) {
        // avformat_open_input frees the context on failure.
        d.format = nullptr;
        return std::unexpected(AudioError(AudioErrorKind::UnsupportedFile, ffmpeg_text(result)));
    }

    int track = -1;
    for (unsigned i = 0; i < d.format->nb_streams; ++i) {
        const AVStream* stream = d.format->streams[i];
        if (stream->codecpar->codec_type != AVMEDIA_TYPE_AUDIO)
            continue;
        if (track < 0)
            track = static_cast<int>(i);
        if (stream->disposition & AV_DISPOSITION_DEFAULT) {
            track = static_cast<int>(i);
            break;
        }
    }
    if (track < 0)
        return std::unexpected(AudioError(AudioErrorKind::UnsupportedFile, "no audio track"));
    const AVCodecParameters* parameters = d.format->streams[track]->codecpar;
    if (parameters->codec_id == AV_CODEC_ID_NONE)
        return std::unexpected(AudioError(AudioErrorKind::UnsupportedFile, "no audio codec parameters"));
    const AVCodec* decoder = avcodec_find_decoder(parameters->codec_id);
    if (!decoder)
        return std::unexpected(AudioError(AudioErrorKind::UnsupportedFile,
                                          fmt::format("unsupported feature: no decoder for {}",
                                                      avcodec_get_name(parameters->codec_id))));
    d.codec = avcodec_alloc_context3(decoder);
    if (!d.codec)
        return std::unexpected(AudioError::io(std::make_error_code(std::errc::not_enough_memory)));
    if ((result = avcodec_parameters_to_context(d.codec, parameters)) < 0
        || (result = avcodec_open2(d.codec, decoder, nullptr)) < 0)
        return std::unexpected(AudioError(AudioErrorKind::UnsupportedFile, ffmpeg_text(result)));

    d.packet = av_packet_alloc();
    d.frame = av_frame_alloc();
    if (!d.packet || !d.frame)
        return std::unexpected(AudioError::io(std::make_error_code(std::errc::not_enough_memory)));

    DecodedAudio decoded;
    std::vector<float> scratch;
    bool any_decoded = false;

    // Takes every frame the decoder has ready. A damaged packet costs only its own audio.
    auto drain = [&]() -> std::expected<void, AudioError> {
        for (;;) {
            int got = avcodec_receive_frame(d.codec, d.frame);
            if (got == AVERROR(EAGAIN) || got == AVERROR_EOF)
                return {};
            if (got < 0 && is_malformed_packet(got))
                continue;
            if (got < 0)
                return std::unexpected(decode_error_text(got));
            auto rate = static_cast<std::uint32_t>(std::max(d.frame->sample_rate, 0));
            if (!any_decoded) {
                decoded.sample_rate = rate;
            } else if (rate != decoded.sample_rate) {
                av_frame_unref(d.frame);
                return std::unexpected(AudioError(AudioErrorKind::Decode, "sample rate changes mid-stream"));
            }
            if (!is_supported_sample_format(d.frame->format)) {
                av_frame_unref(d.frame);
                return std::unexpected(AudioError(AudioErrorKind::Decode, "unsupported sample type"));
            }
            append_frame(*d.frame, scratch, decoded.samples);
            any_decoded = true;
            av_frame_unref(d.frame);
        }
    };

    for (;;) {
        int read = av_read_frame(d.format, d.packet);
        if (read == AVERROR_EOF)
            break;
        if (read < 0) {
            // A file cut short ends where it ends.
            if (d.format->pb && d.format->pb->eof_reached)
                break;
            return std::unexpected(decode_error_text(read));
        }
        if (d.packet->stream_index != track) {
            av_packet_unref(d.packet);
            continue;
        }
        int sent = avcodec_send_packet(d.codec, d.packet);
        av_packet_unref(d.packet);
        if (sent < 0 && sent != AVERROR(EAGAIN) && is_malformed_packet(sent))
            continue;
        if (sent < 0 && sent != AVERROR(EAGAIN))
            return std::unexpected(decode_error_text(sent));
        if (auto drained = drain(); !drained)
            return std::unexpected(drained.error());
    }
    // Decoders that hold audio back (a frame of delay, or frame threads) give it up
    // only when told the input has ended.
    if (avcodec_send_packet(d.codec, nullptr) >= 0) {
        if (auto drained = drain(); !drained)
            return std::unexpected(drained.error());
    }
    if (!any_decoded)
        return std::unexpected(no_audio_decoded_error());
    return decoded;
}

std::expected<AudioClip, AudioError> load_audio_file(const std::filesystem::path& path)
{
    auto decoded = decode_audio_file(path);
    if (!decoded)
        return std::unexpected(decoded.error());
    auto converted = resample_to_16k(decoded->samples, decoded->sample_rate);
    if (!converted)
        return std::unexpected(converted.error());
    std::vector<float>().swap(decoded->samples);
    return make_audio_clip(std::move(*converted));
}

namespace {

void put_u32(std::uint8_t* at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

void put_u16(std::uint8_t* at, std::uint16_t value)
{
    at[0] = static_cast<std::uint8_t>(value);
    at[1] = static_cast<std::uint8_t>(value >> 8);
}

std::int16_t to_pcm16(float x)
{
    if (std::isnan(x))
        return 0;
    float scaled = std::round(std::clamp(x, -1.0f, 1.0f) * 32767.0f);
    return static_cast<std::int16_t>(std::clamp(scaled, -32768.0f, 32767.0f));
}

} // namespace

std::expected<void, AudioError> write_wav(const std::filesystem::path& path, const AudioClip& clip)
{
    // Both size fields are 32-bit: a longer clip cannot be described, and a wrapped
    // size would make every reader cut the recording short.
    constexpr std::uint64_t kMaxDataBytes = std::numeric_limits<std::uint32_t>::max() - 36;
    std::uint64_t data_bytes = 2 * static_cast<std::uint64_t>(clip.samples.size());
    if (data_bytes > kMaxDataBytes)
        return std::unexpected(AudioError::wav(std::make_error_code(std::errc::file_too_large)));

    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return std::unexpected(AudioError::wav(std::error_code(errno, std::generic_category())));
    auto fail = [&](int error) -> std::expected<void, AudioError> {
        if (file)
            std::fclose(file);
        // Half a recording must not pass for a whole one. Only a regular file is ours
        // to remove: a path naming a device stays.
        std::error_code ignored;
        if (std::filesystem::is_regular_file(std::filesystem::symlink_status(path, ignored)))
            std::filesystem::remove(path, ignored);
        return std::unexpected(AudioError::wav(std::error_code(error ? error : EIO, std::generic_category())));
    };

    std::array<std::uint8_t, 44> header {};
    std::memcpy(header.data(), "RIFF", 4);
    put_u32(header.data() + 4, static_cast<std::uint32_t>(36 + data_bytes));
    std::memcpy(header.data() + 8, "WAVEfmt ", 8);
    put_u32(header.data() + 16, 16);
    put_u16(header.data() + 20, 1);
    put_u16(header.data() + 22, 1);
    put_u32(header.data() + 24, clip.sample_rate);
    put_u32(header.data() + 28, clip.sample_rate * 2);
    put_u16(header.data() + 32, 2);
    put_u16(header.data() + 34, 16);
    std::memcpy(header.data() + 36, "data", 4);
    put_u32(header.data() + 40, static_cast<std::uint32_t>(data_bytes));
    if (std::fwrite(header.data(), 1, header.size(), file) != header.size())
        return fail(errno);

    std::array<std::uint8_t, 8192> block {};
    std::size_t filled = 0;
    for (float x : clip.samples) {
        auto value = static_cast<std::uint16_t>(to_pcm16(x));
        put_u16(block.data() + filled, value);
        filled += 2;
        if (filled == block.size()) {
            if (std::fwrite(block.data(), 1, filled, file) != filled)
                return fail(errno);
            filled = 0;
        }
    }
    if (filled > 0 && std::fwrite(block.data(), 1, filled, file) != filled)
        return fail(errno);
    if (std::fflush(file) != 0)
        return fail(errno);
    int closed = std::fclose(file);
    file = nullptr;
    if (closed != 0)
        return fail(errno);
    return {};
}

} // namespace tobrin::audio
