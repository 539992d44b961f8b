#pragma once

// WAV files for tests: a tone to serve or play, and a 16 kHz fixture read back as
// samples. Without the audio library, which the desktop framework's and whisper.cpp's
// own tests do not link.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tobrin::testing {

// One second of a 440 Hz tone, 16 kHz mono PCM16 in the 44-byte canonical layout;
// creates the folders on the way.
inline void write_tone_wav(const std::filesystem::path& file)
{
    std::filesystem::create_directories(file.parent_path());
    constexpr std::uint32_t kRate = 16000, kSamples = 16000;
    std::string data;
    for (std::uint32_t i = 0; i < kSamples; ++i) {
        auto sample = static_cast<std::int16_t>(8000 * std::sin(2 * M_PI * 440 * i / kRate));
        data.append(reinterpret_cast<const char*>(&sample), 2);
    }
    auto u32 = [](std::uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [](std::uint16_t v) { return std::string(reinterpret_cast<const char*>(&v), 2); };
    std::string wav = "RIFF" + u32(36 + static_cast<std::uint32_t>(data.size())) + "WAVEfmt " + u32(16) + u16(1)
                      + u16(1) + u32(kRate) + u32(kRate * 2) + u16(2) + u16(16) + "data"
                      + u32(static_cast<std::uint32_t>(data.size())) + data;
    std::ofstream(file, std::ios::binary) << wav;
}

// The samples of a 16 kHz mono PCM16 file, walking its chunks. Throws on anything else:
// the fixtures are that format, so another one is a broken fixture.
inline std::vector<float> read_pcm16_mono_16k(const std::filesystem::path& path)
{
    auto le32 = [](const unsigned char* p) {
        return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
    };
    auto le16 = [](const unsigned char* p) { return std::uint16_t(p[0] | p[1] << 8); };
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot open " + path.string());
    const std::vector<unsigned char> file { std::istreambuf_iterator<char>(in), {} };
    if (file.size() < 12 || std::memcmp(file.data(), "RIFF", 4) != 0 || std::memcmp(file.data() + 8, "WAVE", 4) != 0)
        throw std::runtime_error("not a RIFF/WAVE file");
    bool format_ok = false;
    std::size_t pos = 12;
    while (pos + 8 <= file.size()) {
        const std::string_view id(reinterpret_cast<const char*>(file.data() + pos), 4);
        const std::size_t size = le32(file.data() + pos + 4);
        const unsigned char* body = file.data() + pos + 8;
        if (size > file.size() - pos - 8)
            throw std::runtime_error("chunk runs past the end of the file");
        if (id == "fmt ") {
            format_ok = size >= 16 && le16(body) == 1 && le16(body + 2) == 1 && le32(body + 4) == 16000
                        && le16(body + 14) == 16;
        } else if (id == "data") {
            if (!format_ok)
                throw std::runtime_error("expected 16 kHz mono PCM16 before the data");
            std::vector<float> samples(size / 2);
            for (std::size_t i = 0; i < samples.size(); ++i)
                samples[i] = static_cast<float>(static_cast<std::int16_t>(le16(body + 2 * i))) / 32768.0f;
            return samples;
        }
        pos += 8 + size + (size & 1); // chunks are padded to even sizes
    }
    throw std::runtime_error("no data chunk");
}

} // namespace tobrin::testing
