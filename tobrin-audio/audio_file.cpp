#include "tobrin-audio/audio_file.h"

#include "tobrin-audio/ffmpeg_library.h"

#include "tobrin-base/file_read.h"
#include "tobrin-base/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>
#include <span>

namespace tobrin::audio {
namespace {

// Only the formats we promise; a file that looks like a playlist or a concatenation
// list must not make the demuxer open other files or URLs on our behalf.
constexpr const char* kFormatWhitelist = "wav,mp3,flac,ogg,mov,mp4,m4a,3gp,3g2,mj2,aac";
constexpr std::size_t kIoBufferSize = 64 * 1024;
// Decoded audio is handed to the resampler in pieces of at least this many samples:
// large enough that each call is worth it, small enough to stay in the cache.
constexpr std::size_t kResamplePiece = 64 * 1024;

std::string ffmpeg_text(int code)
{
    auto library = ffmpeg_library();
    if (!library)
        return fmt::format("FFmpeg error {}", code);
    const FfmpegApi& av = **library;
    std::array<char, AV_ERROR_MAX_STRING_SIZE> text {};
    av.av_strerror(code, text.data(), text.size());
    return text.data();
}

void route_ffmpeg_logs(const FfmpegApi& av)
{
    static std::once_flag once;
    std::call_once(once, [&av] {
        av.av_log_set_callback([](void*, int level, const char* format, va_list arguments) {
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
            struct stat info { };
            if (::fstat(self->fd, &info) != 0)
                return AVERROR(errno);
            return info.st_size;
        }
        off_t at = ::lseek(self->fd, static_cast<off_t>(offset), whence & ~AVSEEK_FORCE);
        return at < 0 ? AVERROR(errno) : static_cast<std::int64_t>(at);
    }
};

struct Demuxer {
    const FfmpegApi* api { nullptr };
    AVFormatContext* format { nullptr };
    AVIOContext* io { nullptr };
    AVCodecContext* codec { nullptr };
    AVPacket* packet { nullptr };
    AVFrame* frame { nullptr };

    ~Demuxer()
    {
        if (!api)
            return;
        const FfmpegApi& av = *api;
        av.av_frame_free(&frame);
        av.av_packet_free(&packet);
        av.avcodec_free_context(&codec);
        av.avformat_close_input(&format);
        if (io) {
            av.av_freep(&io->buffer);
            av.avio_context_free(&io);
        }
    }
};

template<typename T>
float to_float(T value);
template<>
float to_float(std::uint8_t v)
{
    return (static_cast<float>(v) - 128.0f) * 0x1p-7f;
}
template<>
float to_float(std::int16_t v)
{
    return static_cast<float>(v) * 0x1p-15f;
}
template<>
float to_float(std::int32_t v)
{
    return static_cast<float>(v) * 0x1p-31f;
}
template<>
float to_float(std::int64_t v)
{
    return static_cast<float>(static_cast<double>(v) * 0x1p-63);
}
template<>
float to_float(float v)
{
    return v;
}
template<>
float to_float(double v)
{
    return static_cast<float>(v);
}

// Writes one frame's audio to `out` as mono floats: a single channel as it is, several
// summed in channel order from 0 and scaled by 1/channels. Planar frames are summed one
// channel at a time, which adds in the same order per sample and runs much faster.
template<typename T>
void mix_to_mono(const AVFrame& frame, bool planar, std::size_t channels, float* out)
{
    auto frames = static_cast<std::size_t>(frame.nb_samples);
    auto channel = [&](std::size_t c) { return reinterpret_cast<const T*>(frame.extended_data[c]); };
    if (channels == 1) {
        const T* in = channel(0);
        for (std::size_t f = 0; f < frames; ++f)
            out[f] = to_float<T>(in[f]);
        return;
    }
    float factor = 1.0f / static_cast<float>(channels);
    if (planar) {
        // 0.0f + x is not always x (it turns -0 into +0), so the sum starts from 0 here
        // exactly as it does for packed frames.
        const T* first = channel(0);
        for (std::size_t f = 0; f < frames; ++f)
            out[f] = 0.0f + to_float<T>(first[f]);
        for (std::size_t c = 1; c < channels; ++c) {
            const T* in = channel(c);
            for (std::size_t f = 0; f < frames; ++f)
                out[f] += to_float<T>(in[f]);
        }
        for (std::size_t f = 0; f < frames; ++f)
            out[f] *= factor;
        return;
    }
    const T* in = channel(0);
    if (channels == 2) {
        // The common case, in one pass with the channel count known to the compiler.
        for (std::size_t f = 0; f < frames; ++f)
            out[f] = (0.0f + to_float<T>(in[2 * f]) + to_float<T>(in[2 * f + 1])) * factor;
        return;
    }
    for (std::size_t f = 0; f < frames; ++f) {
        float sum = 0.0f;
        for (std::size_t c = 0; c < channels; ++c)
            sum += to_float<T>(in[f * channels + c]);
        out[f] = sum * factor;
    }
}

// False for a sample type we cannot read; nothing is written then.
bool frame_to_mono(const FfmpegApi& av, const AVFrame& frame, float* out)
{
    auto format = static_cast<AVSampleFormat>(frame.format);
    std::size_t channels = static_cast<std::size_t>(std::max(frame.ch_layout.nb_channels, 1));
    bool planar = av.av_sample_fmt_is_planar(format) != 0;
    switch (av.av_get_packed_sample_fmt(format)) {
    case AV_SAMPLE_FMT_U8: mix_to_mono<std::uint8_t>(frame, planar, channels, out); return true;
    case AV_SAMPLE_FMT_S16: mix_to_mono<std::int16_t>(frame, planar, channels, out); return true;
    case AV_SAMPLE_FMT_S32: mix_to_mono<std::int32_t>(frame, planar, channels, out); return true;
    case AV_SAMPLE_FMT_S64: mix_to_mono<std::int64_t>(frame, planar, channels, out); return true;
    case AV_SAMPLE_FMT_FLT: mix_to_mono<float>(frame, planar, channels, out); return true;
    case AV_SAMPLE_FMT_DBL: mix_to_mono<double>(frame, planar, channels, out); return true;
    default: return false;
    }
}

// Decoders report damaged input under many codes (the AAC decoder even under
// EPERM); only these mean something other than a bad packet.
bool is_malformed_packet(int code)
{
    return code != AVERROR(ENOMEM) && code != AVERROR(EINVAL) && code != AVERROR_PATCHWELCOME && code != AVERROR(ENOSYS)
           && code != AVERROR_EXTERNAL && code != AVERROR_BUG;
}

// Frames at `rate` that fit in `length`: a file may hold exactly that much.
std::uint64_t frames_within(std::chrono::milliseconds length, std::uint32_t rate)
{
    auto ms = static_cast<std::uint64_t>(std::max<std::int64_t>(length.count(), 0));
    if (rate != 0 && ms > std::numeric_limits<std::uint64_t>::max() / rate)
        return std::numeric_limits<std::uint64_t>::max();
    return ms * rate / 1000;
}

// Hands out a file's audio frame by frame, mixed to mono at the stream's rate, and
// stops with TooLong before a frame would take it past the caller's length. Each frame
// is mixed straight onto the end of the list its sink names, so no sample is copied
// on the way. A Sink offers:
//   std::expected<void, AudioError> start(std::uint32_t rate)   before the first frame
//   std::vector<float>& samples()                                where frames are added
//   std::expected<void, AudioError> added()                      after each frame
class FileDecoder {
public:
    std::expected<void, AudioError> open(const std::filesystem::path& path);

    // Feeds every decoded frame to the sink in order; the sink may fail and end the
    // decoding with its error. Returns the stream's rate.
    template<typename Sink>
    std::expected<std::uint32_t, AudioError> run(std::chrono::milliseconds max_length, Sink& sink);

    // The length the container announces, when it announces one; only a hint.
    std::optional<double> announced_seconds() const;

private:
    const FfmpegApi* m_av { nullptr };
    FileReader m_reader;
    Demuxer m_demuxer;
    int m_track { -1 };
};

std::expected<void, AudioError> FileDecoder::open(const std::filesystem::path& path)
{
    auto library = ffmpeg_library();
    if (!library)
        return std::unexpected(library.error());
    m_av = *library;
    m_demuxer.api = m_av;
    const FfmpegApi& av = *m_av;
    route_ffmpeg_logs(av);
    // A FIFO or a device under the picked name must not hold the decoding thread.
    auto opened = base::open_regular_file(path);
    if (!opened)
        return std::unexpected(AudioError::io(opened.error()));
    m_reader.fd = opened->release();

    Demuxer& d = m_demuxer;
    auto* buffer = static_cast<std::uint8_t*>(av.av_malloc(kIoBufferSize));
    if (!buffer)
        return std::unexpected(AudioError::io(std::make_error_code(std::errc::not_enough_memory)));
    d.io = av.avio_alloc_context(buffer, kIoBufferSize, 0, &m_reader, &FileReader::read, nullptr, &FileReader::seek);
    if (!d.io) {
        av.av_free(buffer);
        return std::unexpected(AudioError::io(std::make_error_code(std::errc::not_enough_memory)));
    }
    d.format = av.avformat_alloc_context();
    if (!d.format)
        return std::unexpected(AudioError::io(std::make_error_code(std::errc::not_enough_memory)));
    d.format->pb = d.io;
    d.format->flags |= AVFMT_FLAG_CUSTOM_IO;

    // The name only serves as a hint while probing: its extension tips close calls.
    std::string hint = path.filename().string();
    AVDictionary* options = nullptr;
    av.av_dict_set(&options, "format_whitelist", kFormatWhitelist, 0);
    int result = av.avformat_open_input(&d.format, hint.c_str(), nullptr, &options);
    av.av_dict_free(&options);
    if (result < 0) {
        // avformat_open_input frees the context on failure.
        d.format = nullptr;
        return std::unexpected(AudioError(AudioErrorKind::UnsupportedFile, ffmpeg_text(result)));
    }

    for (unsigned i = 0; i < d.format->nb_streams; ++i) {
        const AVStream* stream = d.format->streams[i];
        if (stream->codecpar->codec_type != AVMEDIA_TYPE_AUDIO)
            continue;
        if (m_track < 0)
            m_track = static_cast<int>(i);
        if (stream->disposition & AV_DISPOSITION_DEFAULT) {
            m_track = static_cast<int>(i);
            break;
        }
    }
    if (m_track < 0)
        return std::unexpected(AudioError(AudioErrorKind::UnsupportedFile, "no audio track"));
    const AVCodecParameters* parameters = d.format->streams[m_track]->codecpar;
    if (parameters->codec_id == AV_CODEC_ID_NONE)
        return std::unexpected(AudioError(AudioErrorKind::UnsupportedFile, "no audio codec parameters"));
    // A rate the header already gets wrong is refused before a single packet is read.
    if (parameters->sample_rate != 0 && !is_supported_file_rate(parameters->sample_rate))
        return std::unexpected(unsupported_rate_error(parameters->sample_rate));
    const AVCodec* decoder = av.avcodec_find_decoder(parameters->codec_id);
    if (!decoder)
        return std::unexpected(
            AudioError(AudioErrorKind::UnsupportedFile, fmt::format("unsupported feature: no decoder for {}",
                                                                    av.avcodec_get_name(parameters->codec_id))));
    d.codec = av.avcodec_alloc_context3(decoder);
    if (!d.codec)
        return std::unexpected(AudioError::io(std::make_error_code(std::errc::not_enough_memory)));
    if ((result = av.avcodec_parameters_to_context(d.codec, parameters)) < 0
        || (result = av.avcodec_open2(d.codec, decoder, nullptr)) < 0)
        return std::unexpected(AudioError(AudioErrorKind::UnsupportedFile, ffmpeg_text(result)));

    d.packet = av.av_packet_alloc();
    d.frame = av.av_frame_alloc();
    if (!d.packet || !d.frame)
        return std::unexpected(AudioError::io(std::make_error_code(std::errc::not_enough_memory)));
    return {};
}

std::optional<double> FileDecoder::announced_seconds() const
{
    const AVStream* stream = m_demuxer.format->streams[m_track];
    if (stream->duration > 0 && stream->time_base.num > 0 && stream->time_base.den > 0)
        return static_cast<double>(stream->duration) * av_q2d(stream->time_base);
    if (m_demuxer.format->duration > 0)
        return static_cast<double>(m_demuxer.format->duration) / AV_TIME_BASE;
    return std::nullopt;
}

template<typename Sink>
std::expected<std::uint32_t, AudioError> FileDecoder::run(std::chrono::milliseconds max_length, Sink& sink)
{
    const FfmpegApi& av = *m_av;
    Demuxer& d = m_demuxer;
    std::uint32_t stream_rate = 0;
    std::uint64_t total = 0;
    std::uint64_t limit = 0;
    bool any_decoded = false;

    // A file that says it is too long is taken at its word: decoding hours of it only to
    // refuse it at the limit would cost the user seconds and the program hundreds of
    // megabytes. Containers may count a little padding, hence the slack; the count of
    // decoded frames below stays the exact check.
    constexpr double kAnnouncedSlackSeconds = 1.0;
    if (auto announced = announced_seconds();
        announced && *announced > static_cast<double>(max_length.count()) / 1000.0 + kAnnouncedSlackSeconds)
        return std::unexpected(too_long_error(max_length));

    // Takes every frame the decoder has ready. A damaged packet costs only its own audio.
    auto drain = [&]() -> std::expected<void, AudioError> {
        for (;;) {
            int got = av.avcodec_receive_frame(d.codec, d.frame);
            if (got == AVERROR(EAGAIN) || got == AVERROR_EOF)
                return {};
            if (got < 0 && is_malformed_packet(got))
                continue;
            if (got < 0)
                return std::unexpected(decode_error_text(got));
            struct Unref {
                const FfmpegApi& av;
                AVFrame* frame;
                ~Unref() { av.av_frame_unref(frame); }
            } unref { av, d.frame };
            if (!any_decoded) {
                if (!is_supported_file_rate(d.frame->sample_rate))
                    return std::unexpected(unsupported_rate_error(d.frame->sample_rate));
                stream_rate = static_cast<std::uint32_t>(d.frame->sample_rate);
                limit = frames_within(max_length, stream_rate);
                if (auto started = sink.start(stream_rate); !started)
                    return started;
            } else if (d.frame->sample_rate != static_cast<int>(stream_rate)) {
                return std::unexpected(AudioError(AudioErrorKind::Decode, "sample rate changes mid-stream"));
            }
            auto frames = static_cast<std::size_t>(std::max(d.frame->nb_samples, 0));
            // Checked before the frame is stored anywhere: the file may expand to hours.
            if (total + frames > limit)
                return std::unexpected(too_long_error(max_length));
            auto& samples = sink.samples();
            std::size_t at = samples.size();
            samples.resize(at + frames);
            if (!frame_to_mono(av, *d.frame, samples.data() + at)) {
                samples.resize(at);
                return std::unexpected(AudioError(AudioErrorKind::Decode, "unsupported sample type"));
            }
            any_decoded = true;
            total += frames;
            if (auto added = sink.added(); !added)
                return added;
        }
    };

    for (;;) {
        int read = av.av_read_frame(d.format, d.packet);
        if (read == AVERROR_EOF)
            break;
        if (read < 0) {
            // A file cut short ends where it ends.
            if (d.format->pb && d.format->pb->eof_reached)
                break;
            return std::unexpected(decode_error_text(read));
        }
        if (d.packet->stream_index != m_track) {
            av.av_packet_unref(d.packet);
            continue;
        }
        int sent = av.avcodec_send_packet(d.codec, d.packet);
        av.av_packet_unref(d.packet);
        if (sent < 0 && sent != AVERROR(EAGAIN) && is_malformed_packet(sent))
            continue;
        if (sent < 0 && sent != AVERROR(EAGAIN))
            return std::unexpected(decode_error_text(sent));
        if (auto drained = drain(); !drained)
            return std::unexpected(drained.error());
    }
    // Decoders that hold audio back (a frame of delay, or frame threads) give it up
    // only when told the input has ended.
    if (av.avcodec_send_packet(d.codec, nullptr) >= 0) {
        if (auto drained = drain(); !drained)
            return std::unexpected(drained.error());
    }
    if (!any_decoded)
        return std::unexpected(no_audio_decoded_error());
    return stream_rate;
}

// Room to reserve for `seconds` of audio at `rate`, when the container announces a
// length: the whole of it at once, so the buffer is never moved while it fills (a
// vector growing by doubling holds its old and new storage at once, and a 3-hour file
// then needed twice its size). Files past the caller's limit are refused before this,
// so a header that lies costs address space up to that limit, not memory: pages are
// only taken as samples arrive, and what stays unused is given back at the end.
std::size_t reserve_for(std::optional<double> seconds, std::chrono::milliseconds max_length, std::uint32_t rate)
{
    if (!seconds || !(*seconds > 0.0))
        return 0;
    // Some containers count their length a little short (an encoder's padding, a
    // resampler's tail): allow for a little more.
    double limit_seconds = static_cast<double>(std::max<std::int64_t>(max_length.count(), 0)) / 1000.0;
    double frames = (std::min(*seconds, limit_seconds) * 1.01 + 0.5) * rate;
    return static_cast<std::size_t>(frames);
}

// Gives back the room reserved for more audio than the file held.
void release_unused_room(std::vector<float>& samples)
{
    if (samples.capacity() - samples.size() > samples.size() / 4 + 4096)
        samples.shrink_to_fit();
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

bool is_supported_file_rate(std::int64_t rate)
{
    return rate >= kMinFileSampleRate && rate <= kMaxFileSampleRate;
}

AudioError unsupported_rate_error(std::int64_t rate)
{
    return AudioError(AudioErrorKind::Decode, fmt::format("unsupported sample rate: {} Hz", rate));
}

AudioError too_long_error(std::chrono::milliseconds length)
{
    return AudioError(AudioErrorKind::TooLong,
                      fmt::format("longer than {:g} s", static_cast<double>(length.count()) / 1000.0));
}

std::expected<DecodedAudio, AudioError> decode_audio_file(const std::filesystem::path& path,
                                                          std::chrono::milliseconds max_length)
{
    struct Sink {
        FileDecoder& decoder;
        std::chrono::milliseconds max_length;
        DecodedAudio decoded {};

        std::expected<void, AudioError> start(std::uint32_t rate)
        {
            decoded.samples.reserve(reserve_for(decoder.announced_seconds(), max_length, rate));
            return {};
        }
        std::vector<float>& samples() { return decoded.samples; }
        std::expected<void, AudioError> added() { return {}; }
    };
    try {
        FileDecoder decoder;
        if (auto opened = decoder.open(path); !opened)
            return std::unexpected(opened.error());
        Sink sink { decoder, max_length };
        auto rate = decoder.run(max_length, sink);
        if (!rate)
            return std::unexpected(rate.error());
        sink.decoded.sample_rate = *rate;
        release_unused_room(sink.decoded.samples);
        return std::move(sink.decoded);
    } catch (const std::bad_alloc&) {
        return std::unexpected(AudioError(AudioErrorKind::Decode, "not enough memory"));
    }
}

std::expected<AudioClip, AudioError> load_audio_file(const std::filesystem::path& path,
                                                     std::chrono::milliseconds max_length)
{
    // Each frame goes through the resampler as it is decoded: the file's audio at its
    // own rate is never held whole, and the work stays in the cache. The resampler's
    // output does not depend on how its input is cut, so this is the same audio as
    // resample_to_16k of the whole decoded file.
    struct Sink {
        FileDecoder& decoder;
        std::chrono::milliseconds max_length;
        std::unique_ptr<FftResampler> resampler {};
        std::vector<float> pending {}; // input not yet converted, less than a piece
        std::vector<float> output {};
        std::uint64_t input_total { 0 };

        std::expected<void, AudioError> start(std::uint32_t rate)
        {
            output.reserve(reserve_for(decoder.announced_seconds(), max_length, kClipSampleRate));
            if (rate == kClipSampleRate)
                return {};
            auto made = new_resampler_16k(rate);
            if (!made)
                return std::unexpected(made.error());
            resampler = std::move(*made);
            pending.reserve(kResamplePiece + 64 * 1024);
            return {};
        }
        // At 16 kHz the frames go straight into the clip.
        std::vector<float>& samples() { return resampler ? pending : output; }
        std::expected<void, AudioError> added()
        {
            if (!resampler || pending.size() < kResamplePiece)
                return {};
            input_total += pending.size();
            auto done = resampler->process(pending, output);
            pending.clear();
            return done;
        }
        std::expected<void, AudioError> finish()
        {
            if (!resampler)
                return {};
            input_total += pending.size();
            if (auto done = resampler->process(pending, output); !done)
                return done;
            std::vector<float>().swap(pending);
            return resampler->finish(input_total, output);
        }
    };
    try {
        FileDecoder decoder;
        if (auto opened = decoder.open(path); !opened)
            return std::unexpected(opened.error());
        Sink sink { decoder, max_length };
        if (auto rate = decoder.run(max_length, sink); !rate)
            return std::unexpected(rate.error());
        if (auto finished = sink.finish(); !finished)
            return std::unexpected(finished.error());
        release_unused_room(sink.output);
        return make_audio_clip(std::move(sink.output));
    } catch (const std::bad_alloc&) {
        return std::unexpected(AudioError(AudioErrorKind::Decode, "not enough memory"));
    }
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

namespace {

// The 44-byte header of a 16-bit mono PCM file. Both size fields are 32-bit: a longer
// clip cannot be described, and a wrapped size would make every reader cut the
// recording short.
std::expected<std::array<std::uint8_t, 44>, AudioError> wav_header(std::size_t sample_count, std::uint32_t sample_rate)
{
    constexpr std::uint64_t kMaxDataBytes = std::numeric_limits<std::uint32_t>::max() - 36;
    std::uint64_t data_bytes = 2 * static_cast<std::uint64_t>(sample_count);
    if (data_bytes > kMaxDataBytes)
        return std::unexpected(AudioError::wav(std::make_error_code(std::errc::file_too_large)));
    std::array<std::uint8_t, 44> header {};
    std::memcpy(header.data(), "RIFF", 4);
    put_u32(header.data() + 4, static_cast<std::uint32_t>(36 + data_bytes));
    std::memcpy(header.data() + 8, "WAVEfmt ", 8);
    put_u32(header.data() + 16, 16);
    put_u16(header.data() + 20, 1);
    put_u16(header.data() + 22, 1);
    put_u32(header.data() + 24, sample_rate);
    put_u32(header.data() + 28, sample_rate * 2);
    put_u16(header.data() + 32, 2);
    put_u16(header.data() + 34, 16);
    std::memcpy(header.data() + 36, "data", 4);
    put_u32(header.data() + 40, static_cast<std::uint32_t>(data_bytes));
    return header;
}

} // namespace

std::expected<std::string, AudioError> wav_bytes(std::span<const float> samples, std::uint32_t sample_rate)
{
    auto header = wav_header(samples.size(), sample_rate);
    if (!header)
        return std::unexpected(header.error());
    std::string bytes(header->begin(), header->end());
    bytes.resize(header->size() + 2 * samples.size());
    auto* at = reinterpret_cast<std::uint8_t*>(bytes.data()) + header->size();
    for (float x : samples) {
        put_u16(at, static_cast<std::uint16_t>(to_pcm16(x)));
        at += 2;
    }
    return bytes;
}

std::expected<void, AudioError> write_wav(const std::filesystem::path& path, const AudioClip& clip)
{
    auto header = wav_header(clip.samples.size(), clip.sample_rate);
    if (!header)
        return std::unexpected(header.error());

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

    if (std::fwrite(header->data(), 1, header->size(), file) != header->size())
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
