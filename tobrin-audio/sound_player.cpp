/*
 * Plays short notification sounds one after another from a request channel. run_sound_player loads
 * the built-in WAV files and decodes the user's own sounds, then serves requests until the channel
 * yields no more. A request either replaces the set of custom sounds or plays a kind, for which a
 * custom sound is preferred over the built-in one. The WAV reader here turns samples into floats;
 * custom sounds go through a decoder passed in with the options. Sounds that fail to load are
 * logged and skipped, so one bad file does not stop the rest.
 */
#include "tobrin-audio/sound_player.h"

#include "tobrin-audio/audio_file.h"
#include "tobrin-base/file_read.h"
#include "tobrin-base/log.h"
#include "tobrin-base/overloaded.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tobrin::audio {

namespace fs = std::filesystem;

namespace {

constexpr const char* kTarget = "tobrin_lib::sounds";

// Little-endian, as in WAV files: 44 AC 00 00 in hex gives 44100. The top byte is widened to
// unsigned first, since shifting it into the sign bit of an int is not wanted.
std::uint32_t read_u32(const unsigned char* p)
{
    return p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t(p[3]) << 24);
}
std::uint16_t read_u16(const unsigned char* p)
{
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

// Plays the first custom sound of the requested kind, else the built-in one, and returns once it
// has played out. With neither, or with no output, it returns at once.
void play_one(const PlaySound& request, const std::vector<LoadedSound>& builtin, const std::vector<LoadedSound>& custom,
              const SoundPlayerOptions& options)
{
    const LoadedSound* chosen = nullptr;
    auto own = std::find_if(custom.begin(), custom.end(), [&](const LoadedSound& s) { return s.kind == request.kind; });
    if (own != custom.end())
        chosen = &*own;
    else if (auto slot = std::find_if(builtin.begin(), builtin.end(),
                                      [&](const LoadedSound& s) { return s.kind == request.kind; });
             slot != builtin.end())
        chosen = &*slot;
    // Zero channels or a zero rate would be a division by zero in the length below.
    if (!chosen || chosen->channels == 0 || chosen->sample_rate == 0 || !options.output)
        return;

    // Scaled into a copy, because the loaded sound is played again later, perhaps at another
    // volume.
    std::vector<float> scaled(chosen->samples.size());
    std::transform(chosen->samples.begin(), chosen->samples.end(), scaled.begin(),
                   [&](float s) { return s * request.volume; });
    auto stream = options.output->play(scaled, chosen->sample_rate, chosen->channels);
    if (!stream) {
        TOBRIN_LOG_DEBUG(kTarget, "no audio output for sounds: {}", stream.error().detail());
        return;
    }
    // The sample count covers all channels: 88200 samples at 44100 Hz in stereo last 1 second, so
    // the wait is 1.15 seconds.
    double seconds = static_cast<double>(scaled.size()) / static_cast<double>(chosen->sample_rate)
                     / static_cast<double>(chosen->channels);
    auto length = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::duration<double>(seconds));
    // The next sound waits until this one has played out, so sounds never overlap.
    options.wait(length + std::chrono::milliseconds(150));
}

} // namespace

std::optional<SoundKind> replaceable_sound_kind(std::string_view name)
{
    if (name == "start")
        return SoundKind::Start;
    if (name == "stop")
        return SoundKind::Stop;
    if (name == "cancel")
        return SoundKind::Cancel;
    // "error" ends up here too: that sound exists but cannot be replaced.
    return std::nullopt;
}

std::string_view sound_kind_name(SoundKind kind)
{
    switch (kind) {
    case SoundKind::Start: return "start";
    case SoundKind::Stop: return "stop";
    case SoundKind::Cancel: return "cancel";
    case SoundKind::Error: return "error";
    }
    // Reached only by a value outside the enum. Leaving out a default lets the compiler warn when
    // a new kind is not handled.
    return "?";
}

std::string_view builtin_sound_file(SoundKind kind)
{
    switch (kind) {
    case SoundKind::Start: return "start.wav";
    case SoundKind::Stop: return "stop.wav";
    case SoundKind::Cancel: return "cancel.wav";
    case SoundKind::Error: return "error.wav";
    }
    return "";
}

// Walks the file's blocks, remembers the format and where the samples are, checks both and then
// converts. The kind is left for the caller to set.
std::expected<LoadedSound, AudioError> read_wav_sound(const fs::path& path)
{
    auto damaged = [](const char* what) { return std::unexpected(AudioError(AudioErrorKind::Decode, what)); };
    auto unsupported = [](const char* what) {
        return std::unexpected(AudioError(AudioErrorKind::UnsupportedFile, what));
    };
    auto file = base::read_whole_file(path, kMaxSoundFileBytes);
    if (!file)
        return std::unexpected(AudioError::io(file.error()));
    std::vector<unsigned char> bytes(file->begin(), file->end());
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(bytes.data() + 8, "WAVE", 4) != 0)
        return unsupported("not a RIFF WAVE file");

    std::uint16_t format = 0, channels = 0, bits = 0;
    std::uint32_t rate = 0;
    const unsigned char* data = nullptr;
    std::size_t data_size = 0;
    std::size_t at = 12;
    // A block header takes 8 bytes; fewer at the end of the file are ignored. If a block type
    // occurs twice, the last one counts.
    while (at + 8 <= bytes.size()) {
        const unsigned char* chunk = bytes.data() + at;
        std::size_t size = read_u32(chunk + 4);
        // A block may claim more than the file holds. With 1000 bytes claimed and 600 left, 600
        // are used, so a cut-off recording still loads.
        std::size_t available = std::min(size, bytes.size() - at - 8);
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            if (available < 16)
                return damaged("format block too short");
            format = read_u16(chunk + 8);
            channels = read_u16(chunk + 10);
            rate = read_u32(chunk + 12);
            bits = read_u16(chunk + 22);
            // The extensible form names the real format in its sub-format's first bytes.
            if (format == 0xFFFE) {
                if (available < 40)
                    return damaged("extensible format block too short");
                format = read_u16(chunk + 8 + 24);
            }
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            data = chunk + 8;
            data_size = available;
        }
        // Blocks are padded to an even length: one of 5 bytes moves on by 8 + 5 + 1 = 14.
        at += 8 + size + (size & 1);
    }
    if (channels == 0 && rate == 0 && bits == 0)
        return damaged("no format block");
    if (!data)
        return damaged("no data block");
    // Accepting just these widths also ensures that the division by the sample width below is not
    // by zero.
    bool is_float = format == 3 && bits == 32;
    bool is_pcm = format == 1 && (bits == 8 || bits == 16 || bits == 24 || bits == 32);
    if (!is_float && !is_pcm)
        return unsupported("unsupported sample format");
    // The decoder's bounds: at 1 Hz a few bytes would claim hours, and no output plays
    // a rate of 0 or of megahertz.
    if (!is_supported_file_rate(rate))
        return std::unexpected(unsupported_rate_error(rate));
    // Has to come before the frame count, which divides by the channels.
    if (channels == 0)
        return damaged("no channels");
    std::size_t width = bits / 8;
    // A sample cut short at the end of the block cannot be read and is left out.
    std::size_t count = data_size / width;
    std::uint64_t frames = count / channels;
    // Multiplied out in 64 bits instead of dividing, so a sound slightly over the limit is not
    // rounded down to it.
    if (frames * 1000 > static_cast<std::uint64_t>(kMaxCustomSoundLength.count()) * rate)
        return std::unexpected(too_long_error(kMaxCustomSoundLength));

    LoadedSound sound;
    sound.sample_rate = rate;
    sound.channels = channels;
    sound.samples.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const unsigned char* p = data + i * width;
        if (is_float) {
            float value;
            std::memcpy(&value, p, 4);
            sound.samples.push_back(value);
            continue;
        }
        std::int32_t value = 0;
        switch (bits) {
        // 8-bit samples are unsigned with silence at 128; the wider ones are signed.
        case 8: value = static_cast<std::int32_t>(p[0]) - 128; break;
        case 16: value = static_cast<std::int16_t>(read_u16(p)); break;
        case 24:
            // The three bytes go to the top of a 32-bit value, and shifting back by 8 carries the
            // sign down: FF FF FF becomes -256 and then -1.
            value = static_cast<std::int32_t>((p[0] << 8) | (p[1] << 16) | (std::uint32_t(p[2]) << 24)) >> 8;
            break;
        default: value = static_cast<std::int32_t>(read_u32(p)); break;
        }
        // Divides by half the range: at 16 bits 16384 becomes 0.5 and -32768 becomes -1.
        sound.samples.push_back(static_cast<float>(value) / static_cast<float>(std::uint64_t(1) << (bits - 1)));
    }
    return sound;
}

void send_play_sound(SoundChannel& channel, SoundKind kind, float volume)
{
    channel.send(PlaySound { kind, std::clamp(volume, 0.0f, 1.0f) });
}

SoundDecoder default_sound_decoder()
{
    return [](const fs::path& path) -> std::expected<LoadedSound, AudioError> {
        auto decoded = decode_audio_file(path, kMaxCustomSoundLength);
        if (!decoded)
            return std::unexpected(decoded.error());
        // Start is a placeholder: decode_custom_sounds puts in the kind from the source.
        return LoadedSound { SoundKind::Start, std::move(decoded->samples), decoded->sample_rate, 1 };
    };
}

// Keeps the order of the sources, so of two for the same kind play_one picks the first. A kind
// whose file fails is missing here and falls back to the built-in sound.
std::vector<LoadedSound> decode_custom_sounds(const std::vector<CustomSoundSource>& sources, const SoundDecoder& decode)
{
    std::vector<LoadedSound> sounds;
    for (const auto& source : sources) {
        auto decoded = decode(source.path);
        if (!decoded) {
            TOBRIN_LOG_WARN(kTarget, "custom sound {}: {}", source.path.string(), decoded.error().message());
            continue;
        }
        decoded->kind = source.kind;
        decoded->channels = 1;
        sounds.push_back(std::move(*decoded));
    }
    return sounds;
}

// Blocks its caller until the channel ends, including the time each sound plays. Loading comes
// first, so requests sent meanwhile are served afterwards.
void run_sound_player(SoundChannel& channel, SoundPlayerOptions options)
{
    std::vector<LoadedSound> builtin;
    if (options.builtin_folder.empty())
        TOBRIN_LOG_WARN(kTarget, "no built-in sounds: the program's resources are missing");
    for (auto kind : { SoundKind::Start, SoundKind::Stop, SoundKind::Cancel, SoundKind::Error }) {
        if (options.builtin_folder.empty())
            break;
        fs::path path = options.builtin_folder / builtin_sound_file(kind);
        auto sound = read_wav_sound(path);
        if (!sound) {
            TOBRIN_LOG_WARN(kTarget, "sound {}: {}", path.string(), sound.error().message());
            continue;
        }
        sound->kind = kind;
        builtin.push_back(std::move(*sound));
    }
    auto custom = decode_custom_sounds(options.initial_sources, options.decoder);

    // Requests are handled strictly in turn: a new custom set replaces the whole old one and
    // applies to the plays that come after it.
    while (auto request = channel.receive()) {
        std::visit(base::Overloaded {
                       [&](const SetCustomSounds& set) { custom = decode_custom_sounds(set.sources, options.decoder); },
                       [&](const PlaySound& play) { play_one(play, builtin, custom, options); },
                   },
                   *request);
    }
}

// start.wav stands for the whole folder; other missing files are reported when they are loaded.
// Without a resources folder the result is empty, which run_sound_player takes as no built-in
// sounds.
fs::path choose_builtin_sound_folder(const std::optional<fs::path>& resources_folder)
{
    fs::path candidate = resources_folder ? *resources_folder / "sounds" : fs::path();
    std::error_code error;
    if (fs::is_regular_file(candidate / "start.wav", error))
        return candidate;
    return {};
}

} // namespace tobrin::audio
