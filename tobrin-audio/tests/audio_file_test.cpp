/*
 * Exercises reading audio files into mono samples and writing clips back as WAV, using real files
 * on disk. decode_audio_file is checked for samples at the file's own rate, load_audio_file for
 * the 16 kHz clip made from them, and the two must agree on refusals such as TooLong. Inputs come
 * from recorded fixtures or are built in a TempFolder, mostly with pcm16_wav, whose header layout
 * later tests patch by offset. The write tests compare exact bytes, then force failures to see
 * what remains on disk. One of them changes a process-wide limit and has to put it back before it
 * asserts anything.
 */
#include "tobrin-audio/audio_file.h"

#include "tobrin-base/testing/fifo_without_writer.h"
#include "tobrin-base/testing/temp_folder.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <random>

namespace tobrin::audio {
namespace {

using tobrin::testing::TempFolder;
namespace fs = std::filesystem;

const fs::path kFixtures = TOBRIN_AUDIO_FIXTURES;

// Opened in binary mode so that the comparisons see the stored bytes. A file that can't be opened
// gives an empty string rather than an error, so callers check the size or the content.
std::string read_bytes(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces whatever the file held before, which lets a loop reuse one name for case after case.
void write_bytes(const fs::path& file, std::string_view bytes)
{
    std::ofstream out(file, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A PCM16 WAV of any channel count, written byte by byte.
std::string pcm16_wav(std::uint16_t channels, std::uint32_t rate, const std::vector<std::int16_t>& samples)
{
    std::string out;
    // WAV numbers are little-endian, so the low byte goes first: 16000 (0x3E80) becomes 80 3E 00
    // 00. Shifting makes this independent of the byte order of the machine.
    auto u32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            out.push_back(static_cast<char>(v >> (8 * i)));
    };
    auto u16 = [&](std::uint16_t v) {
        out.push_back(static_cast<char>(v));
        out.push_back(static_cast<char>(v >> 8));
    };
    std::uint32_t data = static_cast<std::uint32_t>(samples.size() * 2);
    out += "RIFF";
    // The RIFF size leaves out the first 8 bytes of the file: the header is 44 bytes, so 36 of
    // them count, plus the samples. Three samples give 36 + 6 = 42.
    u32(36 + data);
    out += "WAVEfmt ";
    u32(16);
    u16(1);
    u16(channels);
    u32(rate);
    // Bytes per second, then bytes per frame across all channels. Stereo at 8000 Hz gives 32000
    // and 4.
    u32(rate * channels * 2);
    u16(static_cast<std::uint16_t>(channels * 2));
    u16(16);
    out += "data";
    // This size sits at offset 40 and the RIFF size at offset 4; the sparse WAV test overwrites
    // both there, so the layout above must not shift.
    u32(data);
    for (auto s : samples)
        u16(static_cast<std::uint16_t>(s));
    return out;
}

TEST(DecodeAudioFile, ReadsEveryFormatWePromise)
{
    struct Case {
        fs::path file;
        std::uint32_t rate;
    };
    const Case cases[] = {
        { TOBRIN_JFK_WAV, 16000 },
        { TOBRIN_JFK_MP3, 16000 },
        { kFixtures / "jfk.flac", 16000 },
        { kFixtures / "jfk.ogg", 16000 },
        { kFixtures / "jfk.m4a", 16000 },
        { kFixtures / "jfk.aac", 16000 },
        { kFixtures / "jfk_stereo48k.wav", 48000 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file.filename().string());
        auto decoded = decode_audio_file(c.file, kMaxTranscribedFileLength);
        // ASSERT, not EXPECT, because the lines below dereference the result; a failure here ends
        // the whole test, leaving the remaining formats untried.
        ASSERT_TRUE(decoded.has_value()) << decoded.error().message();
        EXPECT_EQ(decoded->sample_rate, c.rate);
        // The recording lasts 11 seconds. The margin of 0.15 s leaves room for the padding that
        // lossy codecs add at the ends, so the sample count can't be compared exactly.
        EXPECT_NEAR(static_cast<double>(decoded->samples.size()) / c.rate, 11.0, 0.15);

        auto clip = load_audio_file(c.file, kMaxTranscribedFileLength);
        ASSERT_TRUE(clip.has_value());
        EXPECT_EQ(clip->sample_rate, 16000u);
        EXPECT_NEAR(clip->duration_secs, 11.0f, 0.15f);
        EXPECT_FALSE(clip->silent);
        EXPECT_GT(clip->peak, 0.3f);
        // Slightly above 1.0 is allowed, because a lossy decoder can overshoot full scale.
        EXPECT_LE(clip->peak, 1.1f);
    }
}

TEST(DecodeAudioFile, LosslessFormatsDecodeToTheSameSamples)
{
    auto wav = decode_audio_file(TOBRIN_JFK_WAV, kMaxTranscribedFileLength);
    auto flac = decode_audio_file(kFixtures / "jfk.flac", kMaxTranscribedFileLength);
    ASSERT_TRUE(wav.has_value());
    ASSERT_TRUE(flac.has_value());
    // Exact float equality holds only because neither format loses anything: the same integers
    // must take the same path to float and mono.
    EXPECT_EQ(wav->samples, flac->samples);
}

TEST(DecodeAudioFile, MixesChannelsToMono)
{
    TempFolder folder;
    auto stereo = folder / "stereo.wav";
    // Samples are interleaved, left then right, and averaged per frame before scaling by 32768:
    // (16384 - 8192) / 2 = 4096 gives 0.125, two equal 8192s give 0.25, and (-32768 + 0) / 2 =
    // -16384 gives -0.5.
    write_bytes(stereo, pcm16_wav(2, 8000, { 16384, -8192, 8192, 8192, -32768, 0 }));
    auto decoded = decode_audio_file(stereo, kMaxTranscribedFileLength);
    ASSERT_TRUE(decoded.has_value()) << decoded.error().message();
    EXPECT_EQ(decoded->samples, (std::vector<float> { 0.125f, 0.25f, -0.5f }));

    auto six = folder / "six.wav";
    // All six channels carry equal weight: they add up to 13000, so the result is 13000 / 32768 /
    // 6, about 0.066. Different values, one of them negative, make a skipped or specially weighted
    // channel visible.
    std::vector<std::int16_t> frame { 1000, 2000, 3000, -4000, 5000, 6000 };
    write_bytes(six, pcm16_wav(6, 8000, frame));
    decoded = decode_audio_file(six, kMaxTranscribedFileLength);
    ASSERT_TRUE(decoded.has_value()) << decoded.error().message();
    float sum = 0.0f;
    for (auto s : frame)
        sum += static_cast<float>(s) / 32768.0f;
    ASSERT_EQ(decoded->samples.size(), 1u);
    EXPECT_FLOAT_EQ(decoded->samples[0], sum * (1.0f / 6.0f));
}

TEST(DecodeAudioFile, TheExtensionIsOnlyAHint)
{
    TempFolder folder;
    auto expected = decode_audio_file(TOBRIN_JFK_WAV, kMaxTranscribedFileLength);
    ASSERT_TRUE(expected.has_value());
    // Named as another format, without an extension, and with a colon that a
    // protocol-aware opener would take for a protocol name.
    for (const char* name : { "speech.mp3", "speech", "file:speech.wav", "concat:x.wav" }) {
        SCOPED_TRACE(name);
        fs::copy_file(TOBRIN_JFK_WAV, folder / name);
        auto decoded = decode_audio_file(folder / name, kMaxTranscribedFileLength);
        ASSERT_TRUE(decoded.has_value()) << decoded.error().message();
        // Equality with the properly named file shows that the content picked the format, not
        // merely that something was decoded.
        EXPECT_EQ(decoded->samples, expected->samples);
    }
}

TEST(DecodeAudioFile, DamagedAndUnsupportedFilesGiveTheirErrors)
{
    TempFolder folder;
    write_bytes(folder / "garbage.wav", std::string(4096, '\x5a'));
    write_bytes(folder / "empty.mp3", "");
    // The playlist names a real, readable recording. Following it would succeed, so the expected
    // UnsupportedFile proves that the listed file is not opened in its place.
    write_bytes(folder / "list.m3u8", "#EXTM3U\n#EXTINF:11,\n" + std::string(TOBRIN_JFK_WAV) + "\n#EXT-X-ENDLIST\n");
    std::string zero_rate = pcm16_wav(1, 0, std::vector<std::int16_t>(1000, 1000));
    write_bytes(folder / "zero_rate.wav", zero_rate);
    // ADTS frame headers with noise for payload: every packet is malformed.
    std::string adts;
    // A fixed seed gives the same noise on each run, so a failure can be repeated.
    std::mt19937 random(1);
    for (int i = 0; i < 50; ++i) {
        const unsigned char header[] = { 0xFF, 0xF1, 0x50, 0x80, 0x10, 0x1F, 0xFC }; // 128-byte frames
        adts.append(reinterpret_cast<const char*>(header), sizeof header);
        // The payload fills the frame up to the length its header claims: 7 header bytes and 121
        // of noise make 128. The next header is then where a parser looks for it, and the file is
        // recognised as AAC, failing only later as Decode.
        for (int b = 0; b < 128 - 7; ++b)
            adts.push_back(static_cast<char>(random()));
    }
    write_bytes(folder / "noise.aac", adts);
    fs::create_directory(folder / "folder.wav");
    tobrin::testing::FifoWithoutWriter fifo(folder / "fifo.wav");

    struct Case {
        fs::path file;
        AudioErrorKind kind;
        std::string message; // empty: only the kind is fixed
    };
    const Case cases[] = {
        { folder / "missing.wav", AudioErrorKind::Io, "No such file or directory" },
        { folder / "folder.wav", AudioErrorKind::Io, "Is a directory" },
        // Picked by the user: a FIFO with no writer must not hold the decoding thread.
        { fifo.path(), AudioErrorKind::Io, "not a regular file" },
        { folder / "garbage.wav", AudioErrorKind::UnsupportedFile, "" },
        { folder / "empty.mp3", AudioErrorKind::UnsupportedFile, "" },
        { folder / "list.m3u8", AudioErrorKind::UnsupportedFile, "" },
        { kFixtures / "video_only.mp4", AudioErrorKind::UnsupportedFile, "unsupported audio file: no audio track" },
        { kFixtures / "rate_change.mp3", AudioErrorKind::Decode,
          "could not decode audio: sample rate changes mid-stream" },
        { folder / "noise.aac", AudioErrorKind::Decode, "could not decode audio: no audio decoded" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file.filename().string());
        auto decoded = decode_audio_file(c.file, kMaxTranscribedFileLength);
        ASSERT_FALSE(decoded.has_value());
        EXPECT_EQ(decoded.error().kind(), c.kind) << decoded.error().message();
        // An empty message means that the wording is left open and only the kind is checked.
        if (!c.message.empty()) {
            EXPECT_EQ(decoded.error().message(), c.message);
        }
    }

    // A stream that claims 0 Hz is refused, by the decoder or by the conversion.
    auto clip = load_audio_file(folder / "zero_rate.wav", kMaxTranscribedFileLength);
    ASSERT_FALSE(clip.has_value());
    EXPECT_TRUE(clip.error().kind() == AudioErrorKind::UnsupportedFile || clip.error().kind() == AudioErrorKind::Decode
                || clip.error().kind() == AudioErrorKind::Resample)
        << clip.error().message();
}

// Half a file must still decode without an error, since these formats are read frame by frame and
// need nothing from the end.
TEST(DecodeAudioFile, ATruncatedFileGivesWhatItHolds)
{
    TempFolder folder;
    for (const char* name : { "jfk.flac", "jfk.ogg", "jfk.aac" }) {
        SCOPED_TRACE(name);
        auto whole = read_bytes(kFixtures / name);
        write_bytes(folder / name, whole.substr(0, whole.size() / 2));
        auto decoded = decode_audio_file(folder / name, kMaxTranscribedFileLength);
        ASSERT_TRUE(decoded.has_value()) << decoded.error().message();
        double seconds = static_cast<double>(decoded->samples.size()) / decoded->sample_rate;
        // Half of 11 seconds is 5.5, but compressed bytes are not spread evenly over time, so the
        // bounds are wide. They still rule out both an early stop and a full-length result.
        EXPECT_GT(seconds, 3.0);
        EXPECT_LT(seconds, 8.0);
    }
    // A truncated MP4 has lost its index along with its end: that is an error, never a crash.
    auto m4a = read_bytes(kFixtures / "jfk.m4a");
    write_bytes(folder / "cut.m4a", m4a.substr(0, m4a.size() / 2));
    (void)decode_audio_file(folder / "cut.m4a", kMaxTranscribedFileLength);
}

// Both ends of the accepted range are inclusive: 1000 and 768000 Hz pass, while 999 and 768001 are
// refused.
TEST(DecodeAudioFile, RefusesRatesNoRecordingUses)
{
    TempFolder folder;
    struct Case {
        std::uint32_t rate;
        bool accepted;
    };
    // 1 Hz is the hostile case: 32 KB of file claiming four and a half hours.
    const Case cases[] = {
        { 1, false }, { 999, false }, { 1000, true }, { 8000, true }, { 768000, true }, { 768001, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        auto file = folder / "rate.wav";
        // The sample count stays at 16384 while the rate varies, so only the header's rate can
        // decide the outcome. At 1000 Hz that is about 16 seconds of audio.
        write_bytes(file, pcm16_wav(1, c.rate, std::vector<std::int16_t>(16384, 1000)));
        auto clip = load_audio_file(file, kMaxTranscribedFileLength);
        EXPECT_EQ(clip.has_value(), c.accepted);
        if (!c.accepted) {
            ASSERT_FALSE(clip.has_value());
            EXPECT_EQ(clip.error().message(),
                      fmt::format("could not decode audio: unsupported sample rate: {} Hz", c.rate));
            // The decoder refuses the rate itself, so a caller that never converts to 16 kHz is
            // covered too.
            EXPECT_EQ(decode_audio_file(file, kMaxTranscribedFileLength).error().kind(), AudioErrorKind::Decode);
        }
    }
}

TEST(DecodeAudioFile, StopsAtTheCallersLengthBeforeStoringMore)
{
    TempFolder folder;
    using std::chrono::milliseconds;
    struct Case {
        std::size_t samples; // at 8 kHz
        milliseconds limit;
        bool accepted;
    };
    // The limit itself is allowed and one sample more is not: at 8 kHz, 1000 ms is exactly 8000
    // samples, so 8000 passes and 8001 is TooLong.
    const Case cases[] = {
        { 8000, milliseconds(1000), true },
        { 8001, milliseconds(1000), false },
        { 24000, milliseconds(3000), true },
        { 24001, milliseconds(3000), false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.samples);
        auto file = folder / "clip.wav";
        write_bytes(file, pcm16_wav(1, 8000, std::vector<std::int16_t>(c.samples, 1000)));
        auto decoded = decode_audio_file(file, c.limit);
        auto clip = load_audio_file(file, c.limit);
        ASSERT_EQ(decoded.has_value(), c.accepted);
        ASSERT_EQ(clip.has_value(), c.accepted);
        if (c.accepted) {
            EXPECT_EQ(decoded->samples.size(), c.samples);
            // Going from 8 kHz to 16 kHz doubles the count exactly: 8000 samples become 16000,
            // with no tail lost or added by the resampler.
            EXPECT_EQ(clip->samples.size(), 2 * c.samples);
        } else {
            EXPECT_EQ(decoded.error().kind(), AudioErrorKind::TooLong);
            // Whole errors are compared, not just kinds, so loading has to pass on the decoder's
            // refusal unchanged.
            EXPECT_EQ(clip.error(), decoded.error());
        }
    }

    // About 20 KB of FLAC holding an hour of silence. Each caller's limit ends the
    // decoding: three seconds for a sound, ten minutes here for a transcription.
    auto hour = kFixtures / "silence_hour.flac";
    // Confirms that the fixture is small on disk; a limit on file size could not stop it, only one
    // on decoded length.
    ASSERT_LT(fs::file_size(hour), 100'000u);
    auto sound = decode_audio_file(hour, milliseconds(3000));
    ASSERT_FALSE(sound.has_value());
    EXPECT_EQ(sound.error().message(), "could not decode audio: longer than 3 s");
    auto transcription = load_audio_file(hour, std::chrono::minutes(10));
    ASSERT_FALSE(transcription.has_value());
    // The message gives the caller's limit in whole seconds, whatever unit it was passed in: 10
    // minutes reads as 600 s.
    EXPECT_EQ(transcription.error().message(), "could not decode audio: longer than 600 s");
}

// A header announcing more than the caller accepts is believed: the file is refused
// before any of it is decoded. A FLAC file's stream information is edited to announce
// 4 hours while its frames hold 11 seconds, so only the announced length can refuse
// it; a sparse WAV announces 2 hours of samples that cost no disk, which decoding
// would otherwise have to read for an hour before refusing.
TEST(DecodeAudioFile, RefusesAFileWhoseHeaderAnnouncesMoreThanTheLimit)
{
    TempFolder folder;
    using std::chrono::milliseconds;

    // STREAMINFO follows "fLaC" and its 4-byte block header; 10 bytes into it, 64 bits
    // hold the rate (20), channels - 1 (3), bits - 1 (5) and the total of samples (36).
    const std::string jfk_flac = read_bytes(kFixtures / "jfk.flac");
    ASSERT_EQ(jfk_flac.substr(0, 4), "fLaC");
    constexpr std::uint64_t kTotalMask = (std::uint64_t(1) << 36) - 1;
    // Returns a copy of the fixture with only its announced sample total changed; the frames stay
    // as they were. The total must fit in 36 bits, or it would spill into the neighbouring
    // bits-per-sample field. Four hours at 16 kHz is 230,400,000, well within that.
    auto flac_announcing = [&](std::uint64_t total_samples) {
        std::string flac = jfk_flac;
        std::uint64_t packed = 0;
        // The field is big-endian, so the first byte ends up highest. Offset 18 is 4 bytes of
        // "fLaC", 4 of block header and 10 into the block.
        for (int i = 0; i < 8; ++i)
            packed = (packed << 8) | static_cast<unsigned char>(flac[18 + i]);
        // 176000 is 11 seconds at 16000 Hz. The check also proves that the offset and mask hit the
        // right field before it is overwritten.
        EXPECT_EQ(packed & kTotalMask, 176000u) << "not the 11-second fixture";
        packed = (packed & ~kTotalMask) | total_samples;
        // Written back from the last byte to the first, as each shift exposes the next higher
        // byte.
        for (int i = 7; i >= 0; --i, packed >>= 8)
            flac[18 + i] = static_cast<char>(packed & 0xFF);
        return flac;
    };
    write_bytes(folder / "announces_hours.flac", flac_announcing(std::uint64_t(4) * 3600 * 16000));
    // The same edit announcing a length within the limit: the file decodes to what it holds.
    write_bytes(folder / "announces_seconds.flac", flac_announcing(12 * 16000));
    auto held = decode_audio_file(folder / "announces_seconds.flac", kMaxTranscribedFileLength);
    ASSERT_TRUE(held.has_value()) << held.error().message();
    // 192000 samples were announced and 176000 are held: the announcement can refuse a file, but
    // it doesn't pad or fail one that turns out shorter.
    EXPECT_EQ(held->samples.size(), 176000u);

    // 2 hours of 16 kHz samples announced, a few bytes stored; the limit is 1 hour.
    std::string wav = pcm16_wav(1, 16000, {});
    // Two bytes per sample at 16000 Hz for 7200 s: 230,400,000 bytes, which still fits the 32-bit
    // size fields.
    std::uint32_t data_bytes = 2u * 16000 * 7200;
    for (int i = 0; i < 4; ++i) {
        wav[4 + i] = static_cast<char>((36 + data_bytes) >> (8 * i));
        wav[40 + i] = static_cast<char>(data_bytes >> (8 * i));
    }
    write_bytes(folder / "sparse.wav", wav);
    // Grows the file to the size its header claims, so the announcement isn't contradicted by the
    // file's length. The added bytes read as zeros, that is, as silence.
    fs::resize_file(folder / "sparse.wav", wav.size() + data_bytes);

    struct Case {
        fs::path file;
        milliseconds limit;
    };
    const Case cases[] = {
        { folder / "announces_hours.flac", kMaxTranscribedFileLength },
        { folder / "sparse.wav", std::chrono::hours(1) },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file.filename().string());
        auto decoded = decode_audio_file(c.file, c.limit);
        auto clip = load_audio_file(c.file, c.limit);
        ASSERT_FALSE(decoded.has_value());
        ASSERT_FALSE(clip.has_value());
        EXPECT_EQ(decoded.error().kind(), AudioErrorKind::TooLong);
        EXPECT_EQ(clip.error(), decoded.error());
    }
}

// load_audio_file must give the very samples that decoding everything first and then calling
// resample_to_16k gives. Any conversion state therefore has to carry over from one decoded piece
// to the next.
TEST(LoadAudioFile, ConvertsAsItDecodesToTheSameAudioAsAWholeConversion)
{
    TempFolder folder;
    // Random audio long enough to cross the decoder's internal pieces several times.
    std::mt19937 random(5);
    std::uniform_int_distribution<int> sample(-20000, 20000);
    // About 6.8 seconds at 44.1 kHz. That rate is no whole multiple of 16 kHz (the ratio is 441 to
    // 160), so piece borders fall between output samples, unlike the 3 to 1 of the 48 kHz fixture.
    std::vector<std::int16_t> noise(300000);
    for (auto& s : noise)
        s = static_cast<std::int16_t>(sample(random));
    write_bytes(folder / "noise44.wav", pcm16_wav(1, 44100, noise));
    for (const fs::path& file : { kFixtures / "jfk_stereo48k.wav", kFixtures / "jfk.m4a", folder / "noise44.wav" }) {
        SCOPED_TRACE(file.filename().string());
        auto decoded = decode_audio_file(file, kMaxTranscribedFileLength);
        ASSERT_TRUE(decoded.has_value());
        auto whole = resample_to_16k(decoded->samples, decoded->sample_rate);
        ASSERT_TRUE(whole.has_value());
        auto clip = load_audio_file(file, kMaxTranscribedFileLength);
        ASSERT_TRUE(clip.has_value());
        // Exact equality, because a sample dropped, repeated or filtered without its neighbours at
        // a border would be lost in a tolerance.
        EXPECT_EQ(clip->samples, *whole);
    }
}

TEST(WriteWav, WritesTheExactBytes)
{
    TempFolder folder;
    auto file = folder / "clip.wav";
    // Covers full scale both ways, values beyond it, halves, NaN and zero.
    AudioClip clip = make_audio_clip({ 1.0f, -1.0f, 2.0f, 0.5f, -0.5f, std::nanf(""), -3.0f, 0.0f });
    ASSERT_TRUE(write_wav(file, clip).has_value());
    auto bytes = read_bytes(file);
    ASSERT_EQ(bytes.size(), 44u + 16u);
    const unsigned char header[] = {
        'R', 'I', 'F',  'F',  52, 0, 0,    0,    'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16,  0,   0,  0, 1, 0,
        1,   0,   0x80, 0x3e, 0,  0, 0x00, 0x7d, 0,   0,   2,   0,   16,  0,   'd', 'a', 't', 'a', 16, 0, 0, 0,
    };
    EXPECT_EQ(std::memcmp(bytes.data(), header, sizeof header), 0);
    std::vector<std::int16_t> samples(8);
    std::memcpy(samples.data(), bytes.data() + 44, 16);
    // Values are clamped to -1..1 and scaled by 32767, so the lowest result is -32767, not -32768.
    // 0.5 gives 16383.5, which rounds to 16384, and NaN is stored as 0.
    EXPECT_EQ(samples, (std::vector<std::int16_t> { 32767, -32767, 32767, 16384, -16384, 0, -32767, 0 }));

    // Writing to the same path replaces the longer clip: no samples are an accepted input and
    // leave just the 44-byte header, with 36 as RIFF size and 0 as data size.
    ASSERT_TRUE(write_wav(file, make_audio_clip({})).has_value());
    bytes = read_bytes(file);
    ASSERT_EQ(bytes.size(), 44u);
    EXPECT_EQ(bytes[4], 36);
    EXPECT_EQ(bytes[40], 0);

    ASSERT_TRUE(write_wav(file, make_audio_clip(std::vector<float>(16000, 0.25f))).has_value());
    // 44 header bytes plus 16000 samples of 2 bytes.
    EXPECT_EQ(fs::file_size(file), 32044u);
    auto back = load_audio_file(file, kMaxTranscribedFileLength);
    ASSERT_TRUE(back.has_value());
    ASSERT_EQ(back->samples.size(), 16000u);
    // One 16-bit step is about 0.00003, so the tolerance allows a few steps of rounding on the way
    // out and back.
    EXPECT_NEAR(back->samples[100], 0.25f, 1e-4f);
}

// A request body gets the same bytes as the file (Gemini reads them as a WAV file).
TEST(WriteWav, BytesInMemoryAreTheFileBytes)
{
    TempFolder folder;
    auto file = folder / "clip.wav";
    for (const auto& samples : { std::vector<float> {}, std::vector<float> { 1.0f, -0.5f, std::nanf(""), -3.0f },
                                 std::vector<float>(20000, 0.25f) }) {
        SCOPED_TRACE(samples.size());
        ASSERT_TRUE(write_wav(file, make_audio_clip(samples)).has_value());
        // The rate goes into the header, so it must be the clip rate for the bytes to match the
        // file.
        auto bytes = wav_bytes(samples, kClipSampleRate);
        ASSERT_TRUE(bytes.has_value());
        EXPECT_EQ(read_bytes(file), *bytes);
    }
}

TEST(WriteWav, FailuresLeaveNoPartialFile)
{
    TempFolder folder;
    auto missing = write_wav(folder / "no" / "such" / "clip.wav", make_audio_clip({ 0.1f }));
    ASSERT_FALSE(missing.has_value());
    // A failed open is reported as a WAV error, with the system's text behind the prefix. Missing
    // parent folders are not created.
    EXPECT_EQ(missing.error().message(), "wav error: No such file or directory");

    // A device that refuses every byte: the error is reported and the device stays.
    if (fs::exists("/dev/full")) {
        // Writes to this device fail with "no space left". Since a failed write removes its
        // partial file, this checks that a path which isn't a regular file is spared.
        auto full = write_wav("/dev/full", make_audio_clip(std::vector<float>(100000, 0.1f)));
        ASSERT_FALSE(full.has_value());
        EXPECT_EQ(full.error().message(), "wav error: No space left on device");
        EXPECT_TRUE(fs::exists("/dev/full"));
    }

    // A file size limit stops the write half way: what was written is removed.
    struct rlimit saved { };
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Going past the size limit raises SIGXFSZ, which by default ends the process. Ignoring it
    // turns the event into an ordinary write error that write_wav can report.
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // Only the soft limit is lowered, so the process can raise it again without privileges. The
    // clip needs 200,044 bytes, so the write stops after about a tenth.
    small.rlim_cur = 20000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    auto cut = write_wav(folder / "big.wav", make_audio_clip(std::vector<float>(100000, 0.1f)));
    // Restored before the first ASSERT, which would leave the function early: the limit and the
    // handler belong to the whole process and would otherwise affect later tests.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, old_handler);
    ASSERT_FALSE(cut.has_value());
    EXPECT_EQ(cut.error().kind(), AudioErrorKind::Wav);
    EXPECT_FALSE(fs::exists(folder / "big.wav"));
}

} // namespace
} // namespace tobrin::audio
